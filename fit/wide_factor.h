// Upper triangular factor, by Givens rotations, of a system whose rows each
// touch a window of `width` consecutive unknowns, for any window width: the
// band factor of the fit (band_factor.h) without its border and with its
// width a parameter, for the wider systems that the fit of a weak penalty
// factors. Rows are rotated in one at a time.
//
// Row p of the factor is stored as wide_stride doubles: R(p, p .. p +
// width - 1), then the rotated right-hand sides, nrhs of them.
#pragma once

#include <cstdint>

struct WideLayout {
    int64_t ncols;   // unknowns
    int32_t width;   // entries per factor row, the diagonal included
    int32_t nrhs;    // right-hand sides
};

inline int64_t wide_stride(const WideLayout& layout)
{
    return static_cast<int64_t>(layout.width) + layout.nrhs;
}

// Rotates one row into the factor: band[j] at column lead + j (zero where
// lead + j >= ncols). The fill the factor rows give the row must stay
// within lead + width - 1, which holds when no earlier row reached past
// that column. band (width doubles) and rhs (nrhs) are used up. With log
// (2 width doubles), the row's rotations are kept for wide_replay_row.
void wide_add_row(const WideLayout& layout, double* factor, int64_t lead, double* band, double* rhs,
                  double* log = nullptr);

// Rotates other right-hand sides of the same row into the factor's, as
// its logged rotations did: replaying every row in their order, from right-
// hand sides set to zero, gives what a new factorization with these right-
// hand sides would, for a fraction of the work.
void wide_replay_row(const WideLayout& layout, double* factor, int64_t lead, const double* log, double* rhs);

// Sets every row's right-hand sides to zero.
void wide_clear_rhs(const WideLayout& layout, double* factor);

// Whether every diagonal entry is nonzero and finite.
bool wide_nonsingular(const WideLayout& layout, const double* factor);

// Solves R X = the stored right-hand sides; x[p * nrhs + d].
void wide_solve(const WideLayout& layout, const double* factor, double* x);

// Solves R' X = B in place, x[p * nrhs + d] holding B on entry.
void wide_solve_transposed(const WideLayout& layout, const double* factor, double* x);

// Entry (i, j) of the selected inverse below, |i - j| < width, from the
// window of its last width rows: row q is kept in slot q % width.
inline double wide_inverse_entry(const WideLayout& layout, const double* window, int64_t i, int64_t j)
{
    const int64_t width = layout.width;
    return i <= j ? window[(i % width) * width + (j - i)] : window[(j % width) * width + (i - j)];
}

// The entries of (R'R)^-1 on the band of R and its transpose, by the
// backward recursion of selected inversion (Erisman and Tinney, 1975), row
// by row from the last: from R S = R^-T, whose upper triangle is
// diag(1/R(p,p)), S(p, j) = -sum_q R(p, q) S(q, j) / R(p, p) for j > p in
// the band, all of whose S(q, j) lie in the band of the rows below; then
// S(p, p) from the fresh S(p, q). After row p, visit(p) may read the
// entries (i, j) with p <= i, j < p + width through wide_inverse_entry.
// window holds width * width doubles; the factor's diagonal must be
// nonzero.
template <class F>
void wide_selected_inverse(const WideLayout& layout, const double* factor, double* window, F visit)
{
    const int64_t stride = wide_stride(layout);
    const int64_t width = layout.width;
    for (int64_t p = layout.ncols - 1; p >= 0; --p) {
        const double* row = factor + p * stride;
        double* out = window + (p % width) * width;
        const double inv = 1.0 / row[0];
        const int64_t end = layout.ncols - p < width ? layout.ncols - p : width;
        for (int64_t k = 0; k < width; ++k) {
            out[k] = 0.0;
        }
        for (int64_t j = 1; j < end; ++j) {
            double s = 0.0;
            for (int64_t q = 1; q < end; ++q) {
                s += row[q] * wide_inverse_entry(layout, window, p + q, p + j);
            }
            out[j] = -s * inv;
        }
        double s = 0.0;
        for (int64_t q = 1; q < end; ++q) {
            s += row[q] * out[q];
        }
        out[0] = (inv - s) * inv;
        visit(p);
    }
}
