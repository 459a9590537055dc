// Evaluation of a tensor-product spline at scattered points: values or
// partial derivatives, and the Jacobian with the determinant of I + J.
#pragma once

#include <cstdint>

#include "core/grid_params.h"
#include "core/isa.h"

// Where the valdim values of point i go: element (c, i) at
// values[c + point_stride * i], or at components[c][i] when components is
// not null. Of class single when single is set, else double.
struct GridOut {
    void* values;
    void* const* components;
    int64_t point_stride;
    bool single;
};

// The control points are valdim x npts(1) x ... x npts(d), column-major;
// the points d x m, point after point. dt holds one order (0 to 3) per
// axis. The value at a point is
//   S * sum_a w0[a] * (sum over (p1, ..., p(d-1)) of W(p1, ...) * P(a, p1, ...)),
// the outer sum over the 4^(d-1) runs of four control points along axis 1
// in column-major order, W the product of the other axes' weights in axis
// order, every sum started at +0 and S the product of the per-axis scales
// 1/h_j^dt(j) in axis order, applied once: for d = 1 exactly quvo_sample's
// arithmetic. A point outside the domain in any coordinate gives NaN in
// every component; one whose quotient rounded up to the interval count is
// taken at the end of the last interval (core/locate.h). Returns KERNEL_OK
// or KERNEL_BAD_ORDER (nothing written). Takes no scratch memory.
int32_t grid_eval_points(const GridParams& g, RealData ctrlpts, RealData points, int32_t m,
                         const int32_t* dt, const GridOut& out,
                         int32_t isa = KERNEL_ISA_AUTO);

// The valdim x d Jacobian at every point, jacobian[c + valdim * (j + d * i)]
// = the derivative of component c along axis j: column j is bit for bit
// grid_eval_points with order 1 on axis j and 0 elsewhere. With det.data
// not null (valdim == d), det[i] = det(I + J) of point i, formed from the
// double Jacobian. Both outputs are single when ctrlpts is.
int32_t grid_gradient_points(const GridParams& g, RealData ctrlpts, RealData points, int32_t m,
                             RealOut jacobian, RealOut det, int32_t isa = KERNEL_ISA_AUTO);

// det(I + J) of a d x d matrix J (column-major), d = 1 to 4, by a fixed
// expansion: along the first row for d <= 3, by the 2 x 2 minors of the
// first two rows for d = 4.
double det_identity_plus(const double* jac, int32_t d);
