"""SciPy's smoothing spline and natural interpolant, for the fitting
reference tests (test_fit_reference.m).

    /usr/bin/python3 scipy_smoothing_spline.py <cases file> <values file>

The cases file holds blocks of lines 'x ...', 'y ...', 'w ...' (no numbers:
unit weights), 'lam ...' and 'at ...', each block ended by a line 'end'.
For every block the values file gets one line per lam, the values at the
points 'at' of make_smoothing_spline(x, y, w, lam), then one line of the
values there of the natural cubic interpolant of (x, y). Numbers are read
and written in full precision (repr), so both sides see the same doubles.
"""
import sys

import numpy as np
from scipy.interpolate import CubicSpline, make_smoothing_spline


def read_cases(path):
    cases = []
    block = {}
    with open(path) as source:
        for line in source:
            key, *values = line.split()
            if key == "end":
                cases.append(block)
                block = {}
            else:
                block[key] = np.array([float(v) for v in values])
    return cases


def main(cases_path, values_path):
    with open(values_path, "w") as out:
        for case in read_cases(cases_path):
            weights = case["w"] if case["w"].size else None
            for lam in case["lam"]:
                spline = make_smoothing_spline(case["x"], case["y"], w=weights, lam=lam)
                out.write(" ".join(repr(float(v)) for v in spline(case["at"])) + "\n")
            natural = CubicSpline(case["x"], case["y"], bc_type="natural")
            out.write(" ".join(repr(float(v)) for v in natural(case["at"])) + "\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
