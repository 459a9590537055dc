// Checks of host arguments and the reader of the spline structure.
//
// Each routine returns normally or ends the call through mexErrMsgTxt, which
// never returns. Callers hold no object with a destructor while calling
// them: the host may leave by a long jump.
#pragma once

#include <cstdint>

#include "core/spline_params.h"
#include "mex.h"

// Passes a 1x1 real double; otherwise "Value %s must be a real scalar."
void require_real_scalar(const mxArray* array, const char* name);
// Passes a real double array of any size, empty included.
void require_real_array(const mxArray* array, const char* name);
// Refuses host sparse storage: its doubles are only the stored entries, so
// reading it as a dense array would run past them.
void require_not_sparse(const mxArray* array, const char* name);
// Passes a valdim x npts matrix.
void require_ctrlpts_size(const mxArray* array, const SplineParams& sp);

// A real scalar truncated toward zero to 32 bits. Its integer part must lie
// in kMinIntValue ... INT32_MAX, so that npts - 4 can still be formed.
constexpr int32_t kMinIntValue = INT32_MIN + 4;
int32_t read_int_scalar(const mxArray* array, const char* name);
// read_int_scalar of the named field of element 0 of a structure.
int32_t read_int_field(const mxArray* structure, const char* name);
// Fills sp from the spline structure: tmin, tmax, npts, valdim in order.
void read_spline_struct(const mxArray* structure, SplineParams& sp);

// The derivative order dt truncated toward zero; only 0 ... 3 have a basis.
int32_t read_derivative_order(const mxArray* dt);

// Element count of t as a 32-bit site count, at most max_sites.
int32_t read_site_count(const mxArray* t, int32_t max_sites);

// Refuses a call whose outputs and scratch would need more bytes than the
// machine has: with lazy allocation the request might be granted and fail
// only when the pages are touched.
void require_memory(double bytes);
[[noreturn]] void report_no_memory();

// Ends the call with a fixed message.
[[noreturn]] void report_error(const char* message);
