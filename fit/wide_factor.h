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

// The entries of (R'R)^-1 on the band of R and its transpose, by the
// backward recursion of selected inversion (Erisman and Tinney, 1975); row
// p of the result holds width doubles, S(p, p .. p + width - 1).
void wide_selected_inverse(const WideLayout& layout, const double* factor, double* inverse);

// Entry (i, j) of the selected inverse, |i - j| < width.
inline double wide_inverse_entry(const WideLayout& layout, const double* inverse, int64_t i, int64_t j)
{
    return i <= j ? inverse[i * layout.width + (j - i)] : inverse[j * layout.width + (i - j)];
}
