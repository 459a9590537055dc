"""SciPy side of the grid benchmark (bench_grid.m).

Usage: python3 map_coordinates.py DIR

DIR holds cases.json, written by bench_grid.m, and per case the raw
float64 files it names: the control points (valdim x npts(1) x ... x
npts(d), column-major as Octave stores them) and either scattered points
(d x m, point after point) or the axes of a full grid (each axis' values
one after the other). For every case and component the spline is
evaluated with

    scipy.ndimage.map_coordinates(c, q + 1, order=3, prefilter=False)

q = (x - tmin) / h per axis: the same uniform cubic B-spline in index
coordinates, single-threaded, one call per component. Only those calls are
timed (the conversion of the coordinates is not). Writes results.json: per
case the median seconds over its repetitions, and <id>_check.bin, the
first values (valdim x check, the components of a point adjacent) for
bench_grid.m to compare with quvo_grid_sample.
"""

import json
import os
import statistics
import sys
import time

import numpy as np
import scipy
from scipy.ndimage import map_coordinates


def index_coordinates(case, folder):
    d = len(case["tmin"])
    tmin = np.array(case["tmin"], dtype=float)
    tmax = np.array(case["tmax"], dtype=float)
    npts = np.array(case["npts"])
    h = (tmax - tmin) / (npts - 3)
    if case["form"] == "points":
        x = np.fromfile(os.path.join(folder, case["points"]), dtype=np.float64).reshape(d, -1, order="F")
        return (x - tmin[:, None]) / h[:, None] + 1.0
    raw = np.fromfile(os.path.join(folder, case["axes"]), dtype=np.float64)
    axes, at = [], 0
    for n in case["axis_counts"]:
        axes.append((raw[at:at + n] - tmin[len(axes)]) / h[len(axes)] + 1.0)
        at += n
    grids = np.meshgrid(*axes, indexing="ij")
    return np.stack([g.ravel(order="F") for g in grids])


def main():
    folder = sys.argv[1]
    with open(os.path.join(folder, "cases.json")) as f:
        cases = json.load(f)
    results = []
    for case in cases:
        valdim = case["valdim"]
        dims = [valdim] + list(case["npts"])
        c = np.fromfile(os.path.join(folder, case["ctrlpts"]), dtype=np.float64).reshape(dims, order="F")
        q = index_coordinates(case, folder)
        comps = [np.ascontiguousarray(c[v]) for v in range(valdim)]
        seconds = []
        values = None
        for _ in range(case["reps"]):
            t0 = time.perf_counter()
            values = [map_coordinates(comps[v], q, order=3, prefilter=False, mode="nearest")
                      for v in range(valdim)]
            seconds.append(time.perf_counter() - t0)
        check = min(case["check"], q.shape[1])
        np.stack([v[:check] for v in values]).ravel(order="F").tofile(
            os.path.join(folder, case["id"] + "_check.bin"))
        results.append({"id": case["id"], "seconds": statistics.median(seconds),
                        "reps": case["reps"], "points": int(q.shape[1])})
        print("map_coordinates %-24s %9d points  %8.3f s" % (case["id"], q.shape[1], results[-1]["seconds"]),
              flush=True)
    with open(os.path.join(folder, "results.json"), "w") as f:
        json.dump({"scipy": scipy.__version__, "numpy": np.__version__, "cases": results}, f)


if __name__ == "__main__":
    main()
