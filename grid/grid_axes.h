// Evaluation of a tensor-product spline on a full grid x1 x ... x xd,
// computed axis by axis: each pass contracts one axis of the control
// points with that axis' weights, so a grid of n^d points costs O(n^d)
// multiply-adds per value, never 4^d per point.
#pragma once

#include <cstdint>

#include "core/grid_params.h"
#include "core/isa.h"
#include "grid/grid_eval.h"

// axes[j] holds the n[j] coordinates of axis j (double or single). The
// grid's points are numbered column-major, axis 1 fastest; element (c, i)
// of out belongs to point i. Pass j (axis j in order 1 ... d) forms
//   T_j(.., i_j, ..) = ((((0 + w0 T(.., k, ..)) + w1 T(.., k + 1, ..)) + ...
// from the previous pass's T; the last pass multiplies by the product of
// the per-axis scales. d = 1 is grid_eval_points on the axis, quvo_sample's
// arithmetic. A coordinate outside its axis' domain gives NaN at every
// point it belongs to; one rounded up to the interval count is taken at the
// end of the last interval. Returns KERNEL_OK, KERNEL_BAD_ORDER or
// KERNEL_NO_MEMORY (scratch: 12 bytes per axis coordinate and two passes'
// intermediate arrays, see grid_axes_scratch_bytes), nothing written on
// failure.
int32_t grid_eval_axes(const GridParams& g, RealData ctrlpts, const RealData* axes,
                       const int32_t* n, const int32_t* dt, const GridOut& out,
                       int32_t isa = KERNEL_ISA_AUTO);

// The Jacobian at every grid point, valdim x d per point as
// grid_gradient_points lays it out (column j: grid_eval_axes with order 1 on
// axis j), and with det.data not null det(I + J), formed from the double
// Jacobian (single outputs take a double copy of the Jacobian as scratch).
int32_t grid_gradient_axes(const GridParams& g, RealData ctrlpts, const RealData* axes,
                           const int32_t* n, RealOut jacobian, RealOut det,
                           int32_t isa = KERNEL_ISA_AUTO);

// Bytes of scratch grid_eval_axes takes, as a double (it may not fit an
// integer for absurd sizes): the entry points refuse calls beyond memory.
double grid_axes_scratch_bytes(const GridParams& g, const int32_t* n);
