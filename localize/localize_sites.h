// Local parameters alone, for the one-output localization call.
#pragma once

#include <cstdint>

#include "core/isa.h"

// u[i] of each of the n sites, as locate_sites gives it, but formed as
// q - floor(q) without the 32-bit index step. n <= 0 writes nothing.
// Requires npts >= INT32_MIN + 4. isa picks the instruction-set version
// (core/isa.h); every version gives the same bits.
void localize_sites(double tmin, double tmax, int32_t npts, const double* sites,
                    int32_t n, double* u, int32_t isa = KERNEL_ISA_AUTO);
