"""Writes grid_scipy_reference.m, the SciPy reference of the grid tests.

Usage: /usr/bin/python3 tests/octave/make_grid_reference.py

scipy.ndimage.map_coordinates(c, q + 1, order=3, prefilter=False) with
q = (x - tmin) / h per axis is the same uniform cubic B-spline in index
coordinates: on the interval k = floor(q) it weights control points
k ... k + 3 (0-based) with the cubic B-spline of q + 1 - (k + j). The cases
are fixed by a seeded generator; the numbers are written with 17
significant digits, so that Octave reads back the doubles SciPy used; the control points are
exact numbers of a formula both sides form. The
test (test_grid_sample.m) compares quvo_grid_sample with them; rerun this
only to change the cases.
"""

import os

import numpy as np
import scipy
from scipy.ndimage import map_coordinates


def literal(a):
    return "[" + " ".join("%.17g" % v for v in np.asarray(a, dtype=float).ravel(order="F")) + "]"


def control_points(dims):
    """(mod(7919 k, 1009) - 504) / 128 for the column-major index k: exact
    dyadic numbers that the test forms again itself (grid_test_ctrlpts.m)."""
    k = np.arange(int(np.prod(dims)), dtype=np.int64)
    return (((k * 7919) % 1009 - 504) / 128.0).reshape(dims, order="F")


def case(rng, tmin, tmax, npts, valdim, m):
    d = len(tmin)
    tmin = np.array(tmin, dtype=float)
    tmax = np.array(tmax, dtype=float)
    npts = np.array(npts)
    c = control_points((valdim,) + tuple(npts))
    x = tmin[:, None] + (tmax - tmin)[:, None] * rng.uniform(size=(d, m))
    # The ends and knots of the domain too.
    x[:, 0] = tmin
    x[:, 1] = tmax
    h = (tmax - tmin) / (npts - 3)
    x[:, 2] = tmin + h * np.floor((npts - 3) / 2)
    q = (x - tmin[:, None]) / h[:, None]
    values = np.stack([map_coordinates(c[v], q + 1, order=3, prefilter=False, mode="nearest")
                       for v in range(valdim)])
    return dict(tmin=tmin, tmax=tmax, npts=npts, valdim=valdim, x=x, values=values)


def main():
    rng = np.random.default_rng(20240611)
    cases = [
        case(rng, [-1.0, 0.5], [2.0, 1.75], [7, 9], 2, 60),
        case(rng, [0.0, -2.0, 1.0], [1.0, 3.0, 1.5], [6, 5, 8], 1, 60),
        case(rng, [0.0, 0.0, 0.0], [10.0, 10.0, 10.0], [35, 35, 35], 3, 30),
    ]
    here = os.path.dirname(os.path.abspath(__file__))
    lines = [
        "function cases = grid_scipy_reference()",
        "  %% Written by make_grid_reference.py with SciPy %s, NumPy %s:" % (scipy.__version__, np.__version__),
        "  % map_coordinates(c, q + 1, order=3, prefilter=False), q = (x - tmin) / h.",
        "  % Fields: sp (the spline structure), x (d x m points), values (valdim x m); the",
        "  % control points are grid_test_ctrlpts(sp).",
        "  cases = struct('sp', {}, 'x', {}, 'values', {});",
    ]
    for k, cs in enumerate(cases, 1):
        lines += [
            "  cases(%d).sp = struct('tmin', %s, 'tmax', %s, 'npts', %s, 'valdim', %d);"
            % (k, literal(cs["tmin"]), literal(cs["tmax"]), literal(cs["npts"]), cs["valdim"]),
            "  cases(%d).x = reshape(%s, %d, []);" % (k, literal(cs["x"]), len(cs["tmin"])),
            "  cases(%d).values = reshape(%s, %d, []);" % (k, literal(cs["values"]), cs["valdim"]),
        ]
    lines.append("end")
    with open(os.path.join(here, "grid_scipy_reference.m"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
