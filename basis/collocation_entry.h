// What quvo_basis and quvo_basis_ord share once their arguments are read:
// creating the sparse result and having it filled.
#pragma once

#include <cstdint>

#include "core/spline_params.h"
#include "mex.h"

// Most sites a collocation call takes: its 4n entries must fit in 32 bits.
constexpr int32_t kMaxCollocationSites = 536870911;

// The arguments both modules share, checked in order: the spline structure
// (with a column count that can exist) and the sites. Returns the site count.
int32_t read_collocation_args(const mxArray* spline, const mxArray* t, SplineParams& sp);

// Both modules return exactly one matrix.
void require_one_output(int nlhs);

// Refuses a record whose domain holds no interval, then creates the n x npts
// result with room for 4n entries in plhs[0] and fills it; ends the call
// with the site message if a site is outside.
void build_collocation(mxArray* plhs[], const SplineParams& sp, const double* sites,
                       int32_t n, int32_t dt);
