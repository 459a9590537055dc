// Sparse collocation assembly in compressed-column form.
#pragma once

#include <cstdint>

#include "core/spline_params.h"

// Fills the n x npts collocation matrix of basis derivatives of order dt
// (0 ... 3), scaled to derivatives with respect to the site. values and
// rows need room for 4n entries, colstart for npts + 1 column starts of which
// element 0 already holds 0. Row j holds site j's four weights in columns
// k ... k + 3; every weight is stored, zeros included.
// Returns KERNEL_OK, KERNEL_SITE_OUTSIDE (some site's interval index is not
// in 0 ... npts - 4), KERNEL_BAD_ORDER or KERNEL_NO_MEMORY; on any failure
// the three output arrays are untouched.
int32_t assemble_collocation(const SplineParams& sp, const double* sites,
                             int32_t n, int32_t dt, double* values,
                             uint64_t* rows, uint64_t* colstart);
