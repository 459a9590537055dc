// The adjoint of the grid collocation matrix: G = R * B without forming B.
#pragma once

#include <cstdint>

#include "core/grid_params.h"
#include "core/isa.h"

// result (valdim x prod(npts), shaped like the control points) receives
// R * B, B the m x prod(npts) matrix of grid_assemble_basis at the points
// (d x m) and R the residuals (valdim x m, double or single):
//   G(c, p) = sum over the points i touching p of R(c, i) * W_i(p),
// W_i(p) the product of the per-axis weights in axis order (B's entry).
// Every sum starts at +0 and takes its terms in one fixed order: by the
// interval of the point along the last axis, then (d >= 2) by its interval
// along the axis before, taken 2^s intervals at a time (s the least that
// leaves at least 8 points a bucket on average, or 0; it depends on the
// record and m alone), then by point. Each control
// point is written by one thread only and the order depends on the points
// alone, so the result has the same bits on one thread or on the team and
// under any schedule; it equals R * B to rounding.
// Returns KERNEL_OK, KERNEL_BAD_DOMAIN or KERNEL_SITE_OUTSIDE (as
// grid_assemble_basis judges the record and the points; result untouched)
// or KERNEL_NO_MEMORY.
// Scratch: per point 4 bytes and a copy of its coordinates and residuals
// (grid_adjoint_scratch_bytes); per batch of points 4 bytes per bucket;
// none for valdim 0, where the points are only checked.
int32_t grid_adjoint(const GridParams& g, RealData points, int32_t m, RealData residuals,
                     RealOut result, int32_t isa = KERNEL_ISA_AUTO);

// Bytes of scratch grid_adjoint takes at most, as a double.
double grid_adjoint_scratch_bytes(const GridParams& g, int32_t m, bool points_single,
                                  bool residuals_single, bool result_single);
