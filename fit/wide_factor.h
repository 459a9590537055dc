// Upper triangular factor, by Givens rotations, of a square or tall system
// whose rows touch a window of `width` consecutive band unknowns plus a few
// dense trailing ones, for any window width: the band factor of the fit
// (band_factor.h) with its width a parameter, for the wider systems that the
// fit of a weak penalty solves. Rows are rotated in one at a time; rows that
// reach across the whole band go in last, through wide_add_dense_row.
//
// Row p of the factor is stored as wide_stride doubles:
//   [0, width)                    R(p, p .. p + width - 1), band columns only;
//   [width, width + nborder)      R(p, nband + b) for border column b;
//   [width + nborder, ...)        the rotated right-hand sides, nrhs of them.
// Rows p >= nband (the border rows) keep their entries in the border slots.
#pragma once

#include <cstdint>

struct WideLayout {
    int64_t ncols;    // unknowns
    int64_t nband;    // the first nband unknowns form the band
    int32_t width;    // band entries per factor row, the diagonal included
    int32_t nborder;  // ncols - nband
    int32_t nrhs;     // right-hand sides
};

inline int64_t wide_stride(const WideLayout& layout)
{
    return static_cast<int64_t>(layout.width) + layout.nborder + layout.nrhs;
}

// Rotates one row into the factor: band[j] at column lead + j (zero where
// lead + j >= nband), border[b] at border column b. The row's nonzeros and
// the fill the factor rows give it must stay within lead + width - 1, which
// holds when no earlier row reached past this row's last band column. The
// arrays are used up (band holds width doubles, border nborder, rhs nrhs).
void wide_add_row(const WideLayout& layout, double* factor, int64_t lead, double* band, double* border,
                  double* rhs);

// Rotates a row with entries anywhere (row[q] for every unknown q, band and
// border) into a factor whose band rows are all in place, from its first
// nonzero to the end. Returns false, with the factor unusable, when the row
// meets an empty band row while it still reaches past that row's window.
bool wide_add_dense_row(const WideLayout& layout, double* factor, double* row, double* rhs);

// Whether every diagonal entry is nonzero and finite.
bool wide_nonsingular(const WideLayout& layout, const double* factor);

// Solves R X = the stored right-hand sides; x[p * nrhs + d].
void wide_solve(const WideLayout& layout, const double* factor, double* x);

// The entries of (R'R)^-1 on the pattern of R and its transpose, by the
// backward recursion of selected inversion (Erisman and Tinney); row p of
// the result holds width + nborder doubles laid out like the factor's.
void wide_selected_inverse(const WideLayout& layout, const double* factor, double* inverse);

// Entry (i, j) of the selected inverse; (i, j) must lie on its pattern.
double wide_inverse_entry(const WideLayout& layout, const double* inverse, int64_t i, int64_t j);
