// Evaluation kernel: values or derivatives of a spline at sites.
#pragma once

#include <cstdint>

#include "core/isa.h"
#include "core/spline_params.h"

// values receives valdim x n doubles, column after column: component d of
// site i at i * valdim + d. ctrlpts is valdim x npts, column after column.
// A site outside the domain gives NaN in every component, and so does every
// site of a record without a valid domain (domain_is_valid); a site of the
// domain whose quotient rounded up to the interval count is evaluated at the
// end of the last interval. Returns KERNEL_OK, or KERNEL_BAD_ORDER (dt
// outside 0 ... 3, nothing written). Takes no scratch memory: sites are
// located a block at a time on the stack.
// isa picks the instruction-set version (core/isa.h); every version gives
// the same bits.
int32_t eval_spline(const SplineParams& sp, const double* ctrlpts,
                    const double* sites, int32_t n, double* values, int32_t dt,
                    int32_t isa = KERNEL_ISA_AUTO);

// The same numbers, one array per component: components[d][i] receives
// component d of site i (valdim arrays of n doubles each, written straight,
// no buffer in between).
int32_t eval_spline_components(const SplineParams& sp, const double* ctrlpts,
                               const double* sites, int32_t n, double* const* components,
                               int32_t dt, int32_t isa = KERNEL_ISA_AUTO);
