#!/usr/bin/python3
"""Writes interp_reference.m: SciPy's interpolating cubic splines of fixed
samples, for test_interp_reference.m to compare quvo_interp with.

    /usr/bin/python3 tests/octave/make_interp_reference.py > tests/octave/interp_reference.m

Needs Debian's python3-scipy; the tests read the committed file and do not.
Every number is printed in its shortest form that reads back as the same
double, samples and sites included, so that both sides start from the same
bits.
"""

import numpy as np
import scipy
from scipy.interpolate import CubicSpline
from scipy import ndimage


def num(x):
    return repr(float(x))


def matrix(a):
    a = np.atleast_2d(np.asarray(a, dtype=float))
    rows = ["  ".join(num(x) for x in row) for row in a]
    return "[" + "; ...\n     ".join(rows) + "]"


def emit(fields):
    print("c = struct();")
    for name, value in fields:
        if isinstance(value, str):
            print(f"c.{name} = '{value}';")
        else:
            print(f"c.{name} = {matrix(value) if np.size(value) else '[]'};")
    print("cases{end+1} = c;")
    print()


rng = np.random.default_rng(20240620)


def samples(n, valdim, periodic):
    y = np.round(rng.uniform(-2, 2, size=(valdim, n)), 6)
    y += np.sin(np.arange(n) * 0.7)[None, :]
    if periodic:
        y[:, -1] = y[:, 0]
    return y


def cubic_case(label, tmin, tmax, n, valdim, ends, slopes=None):
    y = samples(n, valdim, ends == "periodic")
    x = np.linspace(tmin, tmax, n)
    if ends == "clamped":
        bc = ((1, slopes[:, 0]), (1, slopes[:, 1]))
    else:
        bc = ends
    spline = CubicSpline(x, y.T, bc_type=bc)
    sites = np.concatenate(([tmin, tmax], x[1:-1:3], np.sort(rng.uniform(tmin, tmax, 24))))
    emit([
        ("label", label),
        ("kind", "cubic"),
        ("ends", ends),
        ("tmin", tmin),
        ("tmax", tmax),
        ("y", y),
        ("slopes", slopes if slopes is not None else []),
        ("sites", sites),
        ("values", spline(sites).T),
        ("slopes_at_sites", spline(sites, 1).T),
    ])


def mirror_case(label, shape, points):
    """spline_filter with mode 'mirror' (zero end slopes), the coefficients
    and map_coordinates of them, without prefiltering, at index points."""
    y = np.round(rng.uniform(-1, 1, size=shape), 6)
    coeffs = ndimage.spline_filter(y, order=3, mode="mirror")
    q = np.array([rng.uniform(0, s - 1, points) for s in shape])
    q[:, 0] = 0
    q[:, 1] = np.array(shape) - 1
    values = ndimage.map_coordinates(coeffs, q, order=3, prefilter=False, mode="mirror")
    emit([
        ("label", label),
        ("kind", "mirror"),
        ("ends", "clamped"),
        ("y", y),
        ("coefficients", coeffs),
        ("points", q),
        ("values", values),
    ])


print("function cases = interp_reference()")
print("% Reference splines for test_interp_reference, written by")
print(f"% make_interp_reference.py with SciPy {scipy.__version__} and NumPy {np.__version__};")
print("% rerun that script rather than editing.")
print("cases = {};")
print()

two = np.array([[0.75, -1.5], [2.0, 0.25]])
for ends in ["not-a-knot", "natural", "periodic", "clamped"]:
    slopes = two if ends == "clamped" else None
    cubic_case(f"{ends}, 12 samples, valdim 2", -1.0, 2.5, 12, 2, ends, slopes)
    cubic_case(f"{ends}, 40 samples, far domain", 1e4, 1e4 + 3.0, 40, 2, ends, slopes)
    for n in [2, 3, 4, 5]:
        cubic_case(f"{ends}, {n} samples", 0.0, 1.0, n, 1, ends,
                   two[:1] if ends == "clamped" else None)

mirror_case("mirror, 1-D, 17 samples", (17,), 30)
mirror_case("mirror, 1-D, 2 samples", (2,), 10)
mirror_case("mirror, 2-D, 9 x 6", (9, 6), 30)
print("end")
