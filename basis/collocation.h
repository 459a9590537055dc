// Sparse collocation assembly in compressed-column form.
#pragma once

#include <cstdint>

#include "core/isa.h"
#include "core/spline_params.h"

// Fills the n x npts collocation matrix of basis derivatives of order dt
// (0 ... 3), scaled to derivatives with respect to the site. values and
// rows need room for 4n entries, colstart for npts + 1 column starts of which
// element 0 already holds 0. Row j holds site j's four weights in columns
// k ... k + 3; every weight is stored, zeros included, and each column's
// rows ascend.
// Returns KERNEL_OK, KERNEL_SITE_OUTSIDE (some site's interval index is not
// in 0 ... npts - 4), KERNEL_BAD_DOMAIN (domain_is_valid fails, whatever n
// is), KERNEL_BAD_ORDER or KERNEL_NO_MEMORY; on any failure the three
// output arrays are untouched.
// Scratch: one 32-bit count per column for each batch of sites, at most
// 4 bytes per site plus 4 per column; nothing per site is kept.
// isa picks the instruction-set version (core/isa.h); every version gives
// the same entries.
int32_t assemble_collocation(const SplineParams& sp, const double* sites,
                             int32_t n, int32_t dt, double* values,
                             uint64_t* rows, uint64_t* colstart,
                             int32_t isa = KERNEL_ISA_AUTO);

// Sites per batch of the parallel fill for n sites and npts columns, a
// multiple of 256. Exposed for the tests, which need calls of one batch and
// of many.
int32_t collocation_batch_sites(int32_t n, int32_t npts);
