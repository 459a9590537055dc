/*
 * Checks a sparse upper triangular factor R and solves R'R x = b in place for many right-hand
 * sides. The columns of x are cut into groups of up to four; a group is copied into an interleaved
 * scratch, solved forward and backward, and copied back. Groups share only the read-only factor,
 * so they can run in parallel. The solves rely on the diagonal being the last entry of its column,
 * so the check has to have passed first.
 */
#include "gridfit/factor_solve.h"

#include <cmath>

#include "core/parallel.h"
#include "core/scratch.h"

namespace {

// Columns solved together: one pass over R serves all of them, and their
// values at a row share a cache line.
constexpr int kGroup = 4;

// Both solves for G interleaved columns, y[i * G + c].
template <int G>
void solve_group(int64_t n, const double* values, const uint64_t* rows, const uint64_t* colstart, double* y)
{
    // Forward with R': column j of R is row j of R', so a dot product down the stored column
    // suffices. For R = [2 1; 0 3] and b = (4, 11), y = (4 / 2, (11 - 1 * 2) / 3) = (2, 3).
    for (int64_t j = 0; j < n; ++j) {
        const uint64_t diag = colstart[j + 1] - 1;
        double s[G];
        for (int c = 0; c < G; ++c) s[c] = y[j * G + c];
        for (uint64_t e = colstart[j]; e < diag; ++e) {
            const double r = values[e];
            const double* yi = y + static_cast<int64_t>(rows[e]) * G;
            for (int c = 0; c < G; ++c) s[c] -= r * yi[c];
        }
        const double d = values[diag];
        for (int c = 0; c < G; ++c) y[j * G + c] = s[c] / d;
    }
    // Backward with R, last unknown first: once x_j is known, its share is taken out of the rows
    // above. Continuing the example, x_2 = 3 / 3 = 1, then x_1 = (2 - 1 * 1) / 2 = 0.5.
    for (int64_t j = n - 1; j >= 0; --j) {
        const uint64_t diag = colstart[j + 1] - 1;
        const double d = values[diag];
        double xj[G];
        for (int c = 0; c < G; ++c) {
            xj[c] = y[j * G + c] / d;
            y[j * G + c] = xj[c];
        }
        for (uint64_t e = colstart[j]; e < diag; ++e) {
            const double r = values[e];
            double* yi = y + static_cast<int64_t>(rows[e]) * G;
            for (int c = 0; c < G; ++c) yi[c] -= r * xj[c];
        }
    }
}

// Columns c0 ... c0 + G - 1 of x through the interleaved scratch y.
template <int G>
void solve_columns(int64_t n, const double* values, const uint64_t* rows, const uint64_t* colstart, double* x,
                   int64_t c0, double* y)
{
    for (int64_t i = 0; i < n; ++i) {
        for (int c = 0; c < G; ++c) y[i * G + c] = x[(c0 + c) * n + i];
    }
    solve_group<G>(n, values, rows, colstart, y);
    for (int64_t i = 0; i < n; ++i) {
        for (int c = 0; c < G; ++c) x[(c0 + c) * n + i] = y[i * G + c];
    }
}

}  // namespace

bool factor_is_upper(int64_t n, const double* values, const uint64_t* rows, const uint64_t* colstart)
{
    for (int64_t j = 0; j < n; ++j) {
        // An empty column has no diagonal, and must be refused before the index of its last entry
        // is formed.
        if (colstart[j + 1] <= colstart[j]) {
            return false;
        }
        const uint64_t diag = colstart[j + 1] - 1;
        if (rows[diag] != static_cast<uint64_t>(j) || !std::isfinite(values[diag]) || values[diag] == 0.0) {
            return false;
        }
        // Only the bound is checked; the entries above the diagonal may come in any order.
        for (uint64_t e = colstart[j]; e < diag; ++e) {
            if (rows[e] >= static_cast<uint64_t>(j)) {
                return false;
            }
        }
    }
    return true;
}

bool factor_solve(int64_t n, const double* values, const uint64_t* rows, const uint64_t* colstart, double* x,
                  int64_t k)
{
    if (n == 0 || k == 0) {
        return true;
    }
    // Rounded up: k = 10 gives 3 groups, of 4, 4 and 2 columns.
    const int64_t groups = (k + kGroup - 1) / kGroup;
    double* scratch = static_cast<double*>(scratch_alloc(static_cast<size_t>(groups * n * kGroup) * sizeof(double)));
    if (scratch == nullptr) {
        return false;
    }
#pragma omp parallel for num_threads(kSiteThreads) schedule(dynamic, 1) if (groups > 1)
    for (int64_t q = 0; q < groups; ++q) {
        const int64_t c0 = q * kGroup;
        // A separate slice per group, so threads never write to the same scratch.
        double* y = scratch + q * n * kGroup;
        switch (k - c0 < kGroup ? k - c0 : kGroup) {
        // One column interleaved is just the column, so it is solved directly in x without copies.
        case 1: solve_group<1>(n, values, rows, colstart, x + c0 * n); break;
        case 2: solve_columns<2>(n, values, rows, colstart, x, c0, y); break;
        case 3: solve_columns<3>(n, values, rows, colstart, x, c0, y); break;
        default: solve_columns<kGroup>(n, values, rows, colstart, x, c0, y); break;
        }
    }
    scratch_free(scratch);
    return true;
}
