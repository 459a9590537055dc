// The normal equations of a least-squares fit of a tensor-product spline to
// weighted scattered samples: B'WB and B'WY, B the grid collocation matrix
// at the points (grid/grid_basis.h), formed without forming B.
#pragma once

#include <cstdint>

#include "core/grid_params.h"

enum GridNormalStatus : int32_t {
    GRID_NORMAL_OK = 0,
    GRID_NORMAL_OUTSIDE = 1,     // a point outside the domain, or NaN
    GRID_NORMAL_BAD_SAMPLE = 2,  // a sample not finite
    GRID_NORMAL_BAD_WEIGHT = 3,  // a weight negative or not finite
    GRID_NORMAL_NO_MEMORY = 4,
    GRID_NORMAL_BAD_DOMAIN = 5,  // an axis without intervals
};

struct GridNormalProblem {
    GridParams grid;         // every axis with at least 4 control points
    RealData points;         // d x m, point after point
    int32_t m;
    const double* values;    // valdim x m, column i the sample at point i
    const double* weights;   // m, or null for all 1
};

struct GridNormalResult {
    int32_t status;
    int64_t first;       // the first point (0-based) the status names
    int64_t positive;    // points of positive weight
};

// Entries of the matrix: every pair of control points whose supports meet
// (indices at most 3 apart on every axis) is stored, a zero included, so
// the pattern depends on npts alone. Column c holds the rows of that box
// around c in ascending order. As a double: it need not fit a count.
double grid_normal_entries(const GridParams& g);

// Bytes of scratch grid_normal_equations takes at most, as a double.
double grid_normal_scratch_bytes(const GridParams& g, int32_t m);

// Fills the n x n matrix B'WB (n = prod(npts)) in compressed-column form
// (values and rows with room for grid_normal_entries, colstart for n + 1)
// and rhs (n x valdim, column-major: rhs[c + n * k] = sum_i w_i B(i, c)
// Y(k, i)). Entry (p, q) is the sum over the points of w_i B(i, p) B(i, q),
// each term (w_i * B(i, p)) * B(i, q) with B's entries bit for bit; the
// sum runs cell by cell of the knot grid in column-major order of the
// cells, each cell's points summed first in their own order from +0. The
// matrix is exactly symmetric, and the bits do not depend on the threads.
// A point whose coordinate rounds up to an axis' interval count ends the
// last interval (as quvo_fit and the grid evaluation take it). Points of
// weight 0 take no part. On any status but GRID_NORMAL_OK nothing is
// written.
// The thin-plate energy matrix E of the spline, on the pattern of
// grid_normal_equations' matrix (the same colstart and rows): c'Ec is the
// integral over the domain of the sum over all i, j of (d^2 s / dx_i
// dx_j)^2, each pure second partial once, each mixed one twice. E is the
// sum of Kronecker products of the axes' Gram matrices G_k = integral of
// B^(k) B^(k)' (k = 0, 1, 2), each exact up to rounding (4-point
// Gauss-Legendre on every knot interval, exact for the degree-6 products);
// every entry is formed alike from both sides, so E is exactly symmetric.
// Returns GRID_NORMAL_OK, GRID_NORMAL_BAD_DOMAIN or GRID_NORMAL_NO_MEMORY
// (nothing written then). Scratch: 3 x 7 x npts(j) doubles per axis.
int32_t grid_energy_matrix(const GridParams& g, double* values, uint64_t* rows, uint64_t* colstart);

GridNormalResult grid_normal_equations(const GridNormalProblem& p, double* values, uint64_t* rows,
                                       uint64_t* colstart, double* rhs);
