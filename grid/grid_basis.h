// Sparse collocation matrix of a tensor-product spline at scattered points,
// in compressed-column form.
#pragma once

#include <cstdint>

#include "core/grid_params.h"
#include "core/isa.h"

// Fills the m x prod(npts) matrix: row i holds the 4^d weights of point i,
// in the columns of its control points numbered column-major (axis 1
// fastest); the weight of control point (p1, ..., pd) is the product of
// the per-axis weights in axis order, ((w1 * w2) * w3) * w4, and every
// weight is stored, zeros included; each column's rows ascend. For d = 1
// this is assemble_collocation's matrix of order 0, entry for entry.
// values and rows need room for 4^d m entries, colstart for prod(npts) + 1
// column starts of which element 0 already holds 0.
// Returns KERNEL_OK, KERNEL_BAD_DOMAIN (an axis' bounds hold no interval,
// points or none), KERNEL_SITE_OUTSIDE (some coordinate outside its axis'
// domain, or rounded up to the interval count, or an axis with fewer than
// 4 control points) or KERNEL_NO_MEMORY; on failure the outputs are
// untouched.
// Scratch: one 32-bit count per column for each batch of points, at most
// 4 bytes per point plus 4 per column.
int32_t grid_assemble_basis(const GridParams& g, RealData points, int32_t m, double* values,
                            uint64_t* rows, uint64_t* colstart, int32_t isa = KERNEL_ISA_AUTO);

// Points per batch of the parallel fill, a multiple of the block size;
// exposed for the tests, which need calls of one batch and of many.
int32_t grid_basis_batch_points(int32_t m, int64_t columns, int32_t entries_per_point);
