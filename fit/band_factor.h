// Upper triangular factor of a least-squares problem whose rows touch at
// most four consecutive unknowns, plus up to three dense trailing unknowns
// (the wrapped control points of a closed curve), grown one row at a time
// by Givens rotations.
//
// Row p of the factor is stored as kFactorStride(nrhs) doubles:
//   [0..3]  R(p, p .. p+3), only columns below nband (the band part);
//   [4..6]  R(p, nband + b) for border column b;
//   [7..]   the rotated right-hand sides of row p, nrhs of them.
// Rows p >= nband (the border rows) keep their entries in [4..6] only.
#pragma once

#include <cstdint>

constexpr int kBandWidth = 4;
constexpr int kMaxBorder = 3;
constexpr int kBorderSlot = kBandWidth;
constexpr int kRhsSlot = kBandWidth + kMaxBorder;

struct BandLayout {
    int64_t ncols;    // unknowns
    int64_t nband;    // the first nband unknowns form the band
    int32_t nborder;  // ncols - nband, 0 to 3
    int32_t nrhs;     // right-hand sides (value components)
};

// In 64 bits: nrhs may be any positive 32-bit count before the memory check.
inline int64_t factor_stride(const BandLayout& layout)
{
    return kRhsSlot + static_cast<int64_t>(layout.nrhs);
}

// Rotates one row into the factor. The row's nonzeros lie in band columns
// lead .. lead + 3 (band[j] at column lead + j, zero where lead + j >=
// nband) and in the border (border[b]). Returns the squared norm of what is
// left of its right-hand sides, its share of the residual. The row's arrays
// are used up. Rows must come in nondecreasing order of their last band
// column, so no rotation reaches past lead + 3.
double factor_add_row(const BandLayout& layout, double* factor, int64_t lead, double band[4],
                      double border[3], double* rhs);

// Solves R X = the stored right-hand sides; x[p * nrhs + d].
void factor_solve(const BandLayout& layout, const double* factor, double* x);

// In place: x <- R^-1 x, and x <- R^-T x, for one vector of ncols.
void factor_solve_vector(const BandLayout& layout, const double* factor, double* x);
void factor_solve_transposed_vector(const BandLayout& layout, const double* factor, double* x);
// The same for an x whose entries before first are zero (and stay so).
void factor_solve_transposed_vector_from(const BandLayout& layout, const double* factor, double* x,
                                         int64_t first);

// Estimate of the 1-norm condition number of R (Hager's method with
// Higham's extra test vector); infinite for a zero or non-finite diagonal.
// work holds 3 * ncols doubles.
double factor_condition_estimate(const BandLayout& layout, const double* factor, double* work);

// The unknown whose pivot is smallest relative to its column's norm: the
// one the rows determine least. work holds ncols doubles.
int64_t factor_weakest_column(const BandLayout& layout, const double* factor, double* work);

// The entries of (R'R)^-1 on the pattern of R and its transpose (band and
// border), by the backward recursion of selected inversion. Row p of the
// result holds kRhsSlot doubles laid out like the factor's first seven.
void factor_selected_inverse(const BandLayout& layout, const double* factor, double* inverse);

// Entry (i, j) of the selected inverse; (i, j) must lie on its pattern.
double selected_inverse_entry(const BandLayout& layout, const double* inverse, int64_t i,
                              int64_t j);
