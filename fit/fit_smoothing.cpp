#include "fit/fit_smoothing.h"

#include <algorithm>
#include <cmath>

#include "fit/band_factor.h"
#include "fit/fit_codes.h"
#include "fit/fit_factor.h"

namespace {

// Where both forms below cancel by more than this (their terms' magnitudes
// against the result), the trace is summed row by row instead, as long as
// that, O(ncols^2), stays affordable (kExactTraceColumns).
constexpr double kTraceCancellation = 1e6;

}  // namespace

double work_doubles(const FitShape& s)
{
    const double cols = static_cast<double>(s.layout.ncols);
    const double v = static_cast<double>(s.layout.nrhs);
    return cols * (static_cast<double>(factor_stride(s.layout)) + 2.0 * v + 3.0 + kRhsSlot) + 3.0 * v;
}


// trace(A) = sum over data rows a of |a R^-1|^2, each a solve with R' from
// the row's first unknown on: a sum of nonnegative terms, nothing cancels.
// work holds ncols doubles.
double exact_trace(const FitShape& s, const double* records, const double* factor, double* work)
{
    const int64_t ncols = s.layout.ncols;
    for (int64_t q = 0; q < ncols; ++q) {
        work[q] = 0.0;
    }
    double total = 0.0;
    for (int64_t k = 0; k < s.intervals; ++k) {
        const ConstIntervalRecord t = record_at(records, s.layout.nrhs, k);
        for (int i = 0; i < 4; ++i) {
            int64_t first = ncols;
            for (int j = i; j < 4; ++j) {
                const double v = t.tri(i, j);
                if (v != 0.0) {
                    const int64_t q = unknown_of(s, k, j);
                    work[q] += v;
                    first = std::min(first, q);
                }
            }
            if (first == ncols) {
                continue;
            }
            factor_solve_transposed_vector_from(s.layout, factor, work, first);
            for (int64_t q = first; q < ncols; ++q) {
                total += work[q] * work[q];
                work[q] = 0.0;
            }
        }
    }
    return total;
}

// Trace of the influence matrix A = D S D' (D the data rows, S = (R'R)^-1
// from selected inversion, R'R = D'D + sigma^2 P'P), two ways: the sum over
// intervals of <T'T, S> on the interval's four unknowns, or ncols -
// sigma^2 <P'P, S>. Each is a sum of terms that cancel where S is large in
// a direction its rows barely see (a weak penalty: the first; data of very
// unequal weight: both, less so the second); rounding leaves an error of
// about eps times the sum of the terms' magnitudes, so the form with the
// smaller one is taken, and the result is held to [free, ncols], free being
// the part no penalty touches (2, a closed curve 1, none without penalty).
double influence_trace(const FitShape& s, const double* records, const double* inverse,
                       double sigma, const double* factor, double* work)
{
    const double ncols = static_cast<double>(s.layout.ncols);
    double by_data = 0.0;
    double data_size = 0.0;
    double by_penalty = 0.0;
    double penalty_size = 0.0;
    for (int64_t k = 0; k < s.intervals; ++k) {
        const ConstIntervalRecord t = record_at(records, s.layout.nrhs, k);
        int64_t p[4];
        for (int j = 0; j < 4; ++j) {
            p[j] = unknown_of(s, k, j);
        }
        for (int a = 0; a < 4; ++a) {
            for (int b = 0; b < 4; ++b) {
                const double entry = selected_inverse_entry(s.layout, inverse, p[a], p[b]);
                // (T'T)(a, b): rows i <= min(a, b) of T
                double g = 0.0;
                for (int i = 0; i <= std::min(a, b); ++i) {
                    g += t.tri(i, a) * t.tri(i, b);
                }
                by_data += g * entry;
                data_size += std::fabs(g * entry);
                const double q = kPenaltyRow0[a] * kPenaltyRow0[b] + kPenaltyRow1[a] * kPenaltyRow1[b];
                by_penalty += q * entry;
                penalty_size += std::fabs(q * entry);
            }
        }
    }
    if (!(sigma > 0.0)) {
        // An accepted fit without penalty projects onto all its unknowns:
        // the trace is their count, which the sum only blurs by about
        // cond^2 eps.
        return ncols;
    }
    const double sigma2 = sigma * sigma;
    const bool penalty_form = sigma2 * penalty_size < data_size;
    double edf = penalty_form ? ncols - sigma2 * by_penalty : by_data;
    const double size = penalty_form ? sigma2 * penalty_size : data_size;
    if (size > kTraceCancellation * std::max(1.0, std::fabs(edf)) &&
        s.layout.ncols <= kExactTraceColumns && work != nullptr) {
        edf = exact_trace(s, records, factor, work);
    }
    const double free = s.periodic ? 1.0 : 2.0;
    return std::min(std::max(edf, std::min(free, ncols)), ncols);
}

// Factor, solve and judge one penalty scale; x holds the unknowns.
Evaluation evaluate(const FitShape& s, const FitWork& w, double sigma, double nsites, bool judge)
{
    build_factor(s, w.records, sigma, w.factor, w.rhs);
    factor_solve(s.layout, w.factor, w.x);
    Evaluation e{0.0, 0.0, INFINITY};
    if (judge) {
        e.residual = residual_of(s, w.records, w.x);
        factor_selected_inverse(s.layout, w.factor, w.inverse);
        e.edf = influence_trace(s, w.records, w.inverse, sigma, w.factor, w.work);
        const double dof = nsites - e.edf;
        if (dof > 0.0) {
            e.score = nsites * e.residual / (dof * dof);
        }
    }
    return e;
}

// Minimises the GCV score over log10 rho (rho^2 scales lambda): a grid of
// two points per decade of rho over the range where the penalty goes from
// negligible (rho^2 = 1e-8 against data rows of norm at most 1) to
// dominant (beyond m^4, the inverse of the penalty's smallest nonzero
// eigenvalue, about (pi / m)^4), then golden-section search between the
// neighbours of the best grid point, down to 1e-3 in log10 rho.
GcvChoice choose_by_gcv(const FitShape& s, const FitWork& w, double scale, double nsites)
{
    const int64_t nx = s.layout.ncols * s.layout.nrhs;
    const double lo = -4.0;
    const double hi = std::min(std::log10(kRhoHigh),
                               2.0 * std::log10(static_cast<double>(s.intervals) + 1.0) + 2.0);
    const int steps = static_cast<int>(std::ceil((hi - lo) * 2.0));
    auto at = [&](double x) {
        return evaluate(s, w, scale * std::pow(10.0, x), nsites, true);
    };
    GcvChoice best{lo, {0.0, 0.0, INFINITY}};
    int best_i = -1;
    auto keep = [&](double x, const Evaluation& e) {
        if (e.score < best.e.score) {
            best = {x, e};
            std::copy(w.x, w.x + nx, w.best_x);
            return true;
        }
        return false;
    };
    for (int i = 0; i <= steps; ++i) {
        const double x = lo + (hi - lo) * i / steps;
        if (keep(x, at(x))) {
            best_i = i;
        }
    }
    if (best_i < 0) {  // no finite score anywhere: keep the smoothest fit
        best.log_rho = hi;
        best.e = at(hi);
        std::copy(w.x, w.x + nx, w.best_x);
        return best;
    }
    double a = lo + (hi - lo) * std::max(0, best_i - 1) / steps;
    double b = lo + (hi - lo) * std::min(steps, best_i + 1) / steps;
    const double ratio = 0.6180339887498949;
    double x1 = b - ratio * (b - a);
    double x2 = a + ratio * (b - a);
    Evaluation e1 = at(x1);
    keep(x1, e1);
    Evaluation e2 = at(x2);
    keep(x2, e2);
    while (b - a > 1e-3) {
        if (e1.score <= e2.score) {
            b = x2;
            x2 = x1;
            e2 = e1;
            x1 = b - ratio * (b - a);
            e1 = at(x1);
            keep(x1, e1);
        } else {
            a = x1;
            x1 = x2;
            e1 = e2;
            x2 = a + ratio * (b - a);
            e2 = at(x2);
            keep(x2, e2);
        }
    }
    return best;
}

