#!/usr/bin/python3
"""SciPy's side of bench_interp.m: times CubicSpline (not-a-knot) on the
line of samples and ndimage.spline_filter (mode 'mirror', the zero-slope
ends) on the volume that bench_interp.m wrote into FOLDER, best of REPEATS,
and writes the control points' inner part for the comparison.

    scipy_interp.py FOLDER REPEATS

Prints one line per case: its name and the seconds.
"""

import sys
import time

import numpy as np
from scipy import ndimage
from scipy.interpolate import CubicSpline


def best(f, repeats):
    times = []
    for _ in range(repeats):
        t0 = time.perf_counter()
        out = f()
        times.append(time.perf_counter() - t0)
    return min(times), out


def main():
    folder = sys.argv[1]
    repeats = int(sys.argv[2])
    line = np.fromfile(f"{folder}/line.bin")
    x = np.linspace(0.0, 1.0, line.size)
    seconds, _ = best(lambda: CubicSpline(x, line), repeats)
    print(f"cubic_spline {seconds!r}")
    side = round(np.fromfile(f"{folder}/volume.bin").size ** (1 / 3))
    volume = np.fromfile(f"{folder}/volume.bin").reshape((side, side, side), order="F")
    seconds, coeffs = best(lambda: ndimage.spline_filter(volume, order=3, mode="mirror"), repeats)
    print(f"spline_filter {seconds!r}")
    coeffs.ravel(order="F").tofile(f"{folder}/filtered.bin")


if __name__ == "__main__":
    main()
