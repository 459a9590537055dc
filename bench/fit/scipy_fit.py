"""SciPy side of the fitting benchmark.

Usage: python3 scipy_fit.py DIR

DIR holds cases.json, written by bench_fit.m, and for each data set the
raw float64 files <data>_t.bin (n sites, sorted), <data>_y.bin (n x valdim,
the components of a site adjacent, as Octave stores a valdim x n matrix),
<data>_w.bin (weights) and <data>_truth.bin (the noise-free curve, laid out
like y). For each case it writes <id>_c.bin (the coefficients, laid out
like the valdim x npts control points in Octave) and its timing into
results.json.

Solvers, chosen by the case's "solver":
  lsq     make_lsq_spline on the knots tmin + h*(-3:npts): its coefficients
          are the control points of the uniform spline on [tmin, tmax].
          Our weights multiply the squared residual, SciPy's multiply the
          residual: it gets sqrt(w).
  penal   the same space with the penalty lambda * integral |s''|^2, which
          make_lsq_spline lacks: the banded normal equations from
          BSpline.design_matrix plus the penalty band, by solveh_banded
          (banded Cholesky).
  smooth  make_smoothing_spline with lam=None (its own GCV choice; knots at
          every site, one call per component since it takes 1-D data).
          Writes no coefficients (it has its own knots); reports the
          RMS error of its fit against the noise-free curve.
"""

import json
import os
import statistics
import sys
import time

import numpy as np
import scipy
from scipy.interpolate import BSpline, make_lsq_spline, make_smoothing_spline
from scipy.linalg import solveh_banded


def knots(tmin, tmax, npts):
    # The same spacing quvo uses: the domain cut into npts - 3 intervals.
    h = (tmax - tmin) / (npts - 3)
    return tmin + h * np.arange(-3, npts + 1, dtype=float), h


def penalty_band(npts, h):
    """Upper band (4 rows, solveh_banded layout) of R with
    c' R c = integral |s''|^2. On interval j, s'' is linear between
    a = D c(j:j+3) and b = D c(j+1:j+4) (second differences over h^2),
    and integral_0^h of a linear function squared is h/3 (a^2 + ab + b^2)."""
    d = np.array([1.0, -2.0, 1.0]) / h**2
    da = np.r_[d, 0.0]          # a as a row over the interval's 4 points
    db = np.r_[0.0, d]
    local = (h / 3.0) * (np.outer(da, da) + 0.5 * (np.outer(da, db) + np.outer(db, da))
                         + np.outer(db, db))
    band = np.zeros((4, npts))
    m = npts - 3
    for r in range(4):
        for s in range(r, 4):
            # element (j+r, j+s) of every interval j sits at band[3-(s-r), j+s]
            band[3 - (s - r), s:s + m] += local[r, s]
    return band


def gram_band(x, w, tk, npts):
    """Upper band of B' W B and B' W, B the design matrix (4 nonzeros a row)."""
    B = BSpline.design_matrix(x, tk, 3).tocsr()
    if w is not None:
        Bw = B.multiply(w[:, None]).tocsr()
    else:
        Bw = B
    G = (B.T @ Bw).todia()
    band = np.zeros((4, npts))
    for off, row in zip(G.offsets, G.data):
        if 0 <= off <= 3:
            # dia keeps element (i - off, i) at row[i]
            band[3 - off, off:] = row[off:]
    return band, Bw


def solve_penalised(x, y, w, tk, npts, h, lam):
    band, Bw = gram_band(x, w, tk, npts)
    band += lam * penalty_band(npts, h)
    return solveh_banded(band, Bw.T @ y)


def timed(fn, min_reps, budget):
    """Median wall time of fn() over at least min_reps calls, more while
    the total stays under budget seconds (at most 50); returns the last
    result too."""
    times = []
    out = None
    while len(times) < min_reps or (sum(times) < budget and len(times) < 50):
        t0 = time.perf_counter()
        out = fn()
        times.append(time.perf_counter() - t0)
    return statistics.median(times), len(times), out


def run_case(folder, case):
    cid = case["id"]
    data = case.get("data", cid)
    n, valdim, npts = int(case["n"]), int(case["valdim"]), int(case["npts"])
    tmin, tmax = float(case["tmin"]), float(case["tmax"])
    x = np.fromfile(os.path.join(folder, data + "_t.bin"), dtype=np.float64)
    y = np.fromfile(os.path.join(folder, data + "_y.bin"), dtype=np.float64)
    y = y.reshape(n, valdim)
    w = None
    if case.get("weights"):
        w = np.fromfile(os.path.join(folder, data + "_w.bin"), dtype=np.float64)
    tk, h = knots(tmin, tmax, npts)
    min_reps, budget = int(case.get("min_reps", 3)), float(case.get("budget", 1.0))
    solver = case["solver"]
    result = {"id": cid}
    if solver == "lsq":
        sw = None if w is None else np.sqrt(w)
        sec, reps, spl = timed(lambda: make_lsq_spline(x, y, tk, k=3, w=sw),
                               min_reps, budget)
        coef = spl.c
    elif solver == "penal":
        lam = float(case["lambda"])
        sec, reps, coef = timed(lambda: solve_penalised(x, y, w, tk, npts, h, lam),
                                min_reps, budget)
    elif solver == "smooth":
        def smooth_all():
            return [make_smoothing_spline(x, y[:, k], w=w) for k in range(valdim)]
        coef = None
        try:
            sec, reps, spls = timed(smooth_all, min_reps, budget)
        except (ValueError, np.linalg.LinAlgError) as err:
            # Its banded Cholesky breaks down on some data sets; that is a
            # result too.
            result.update(seconds=float("nan"), reps=0, failure=str(err))
            return result
        # make_smoothing_spline does not hand its lambda back; its error
        # against the truth is what can be compared.
        if case.get("truth"):
            truth = np.fromfile(os.path.join(folder, data + "_truth.bin"),
                                dtype=np.float64).reshape(n, valdim)
            fit = np.column_stack([s(x) for s in spls])
            result["rms_truth"] = float(np.sqrt(np.mean(np.sum((fit - truth) ** 2, axis=1))))
    else:
        raise ValueError("unknown solver " + repr(solver))
    if coef is not None:
        np.ascontiguousarray(coef, dtype=np.float64).tofile(
            os.path.join(folder, cid + "_c.bin"))
    result["seconds"] = sec
    result["reps"] = reps
    return result


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: scipy_fit.py DIR")
    folder = sys.argv[1]
    with open(os.path.join(folder, "cases.json")) as f:
        cases = json.load(f)
    if isinstance(cases, dict):
        cases = [cases]
    results = {"scipy": scipy.__version__, "numpy": np.__version__, "cases": []}
    for case in cases:
        results["cases"].append(run_case(folder, case))
        last = results["cases"][-1]
        print("scipy: %s %.4g s%s" % (case["id"], last["seconds"],
                                      " (" + last["failure"] + ")" if "failure" in last else ""),
              flush=True)
    with open(os.path.join(folder, "results.json"), "w") as f:
        json.dump(results, f)


if __name__ == "__main__":
    main()
