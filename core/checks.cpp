#include "core/checks.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "mex.h"

namespace {

// The messages of the checks, verbatim.
const char* const kNotStruct = "The spline structure is not a structure.";
const char* const kStructArray = "The spline structure must not be an array of structures.";
const char* const kFieldCount = "The spline structure must contain 4 fields.";
const char* const kMissingField = "'%s': non-existant field.";
const char* const kNotRealScalar = "Value %s must be a real scalar.";
const char* const kNotRealScalarUnnamed = "Value must be a real scalar.";
const char* const kCtrlptsSize = "The control points matrix must be of size (%d x %d).";
const char* const kSparse = "Value %s must not be sparse.";
const char* const kIntRange =
    "Value %s must have an integer part between -2147483644 and 2147483647.";
const char* const kOrder = "The derivative order must be 0, 1, 2 or 3.";
const char* const kTooManySites = "Too many sites: at most %d are supported.";
const char* const kNoMemory = "Not enough memory for this call.";

// A message with a name, formatted into a buffer of the failing routine's
// size; snprintf truncates rather than writing past it.
template <size_t Size>
[[noreturn]] void report_named(const char* format, const char* name)
{
    char buffer[Size];
    std::snprintf(buffer, sizeof buffer, format, name);
    report_error(buffer);
}

[[noreturn]] void report_not_real(const char* name)
{
    if (name == nullptr) {
        report_error(kNotRealScalarUnnamed);
    }
    report_named<128>(kNotRealScalar, name);
}

}  // namespace

void report_error(const char* message)
{
    mexErrMsgTxt(message);
    std::abort();  // not reached: the host ends the call
}

void report_no_memory() { report_error(kNoMemory); }

void require_real_scalar(const mxArray* array, const char* name)
{
    // Rows and columns each 1: the same as their product being 1, without
    // the wrap-around of an unsigned product of huge extents.
    if (!mxIsDouble(array) || mxIsComplex(array) || mxGetM(array) != 1 || mxGetN(array) != 1) {
        report_not_real(name);
    }
}

void require_real_array(const mxArray* array, const char* name)
{
    if (!mxIsDouble(array) || mxIsComplex(array)) {
        report_not_real(name);
    }
}

void require_not_sparse(const mxArray* array, const char* name)
{
    if (mxIsSparse(array)) {
        report_named<128>(kSparse, name);
    }
}

void require_ctrlpts_size(const mxArray* array, const SplineParams& sp)
{
    // Compared as signed 64-bit so that a negative field never matches.
    const int64_t rows = static_cast<int64_t>(mxGetM(array));
    const int64_t cols = static_cast<int64_t>(mxGetN(array));
    if (rows != static_cast<int64_t>(sp.valdim) || cols != static_cast<int64_t>(sp.npts)) {
        char buffer[128];
        std::snprintf(buffer, sizeof buffer, kCtrlptsSize, sp.valdim, sp.npts);
        report_error(buffer);
    }
}

int32_t read_int_scalar(const mxArray* array, const char* name)
{
    require_real_scalar(array, name);
    const double value = std::trunc(mxGetScalar(array));
    // False for NaN; the bounds keep the conversion defined.
    if (!(value >= static_cast<double>(kMinIntValue) && value <= 2147483647.0)) {
        report_named<128>(kIntRange, name);
    }
    return static_cast<int32_t>(value);
}

int32_t read_int_field(const mxArray* structure, const char* name)
{
    const mxArray* field = mxGetField(structure, 0, name);
    if (field == nullptr) {
        report_named<96>(kMissingField, name);
    }
    return read_int_scalar(field, name);
}

namespace {

double read_double_field(const mxArray* structure, const char* name)
{
    const mxArray* field = mxGetField(structure, 0, name);
    if (field == nullptr) {
        report_named<96>(kMissingField, name);
    }
    require_real_scalar(field, name);
    return mxGetScalar(field);
}

}  // namespace

void read_spline_struct(const mxArray* structure, SplineParams& sp)
{
    if (!mxIsStruct(structure)) {
        report_error(kNotStruct);
    }
    if (mxGetNumberOfElements(structure) != 1) {
        report_error(kStructArray);
    }
    // Only the count here; the names are tested by the lookups.
    if (mxGetNumberOfFields(structure) != 4) {
        report_error(kFieldCount);
    }
    sp.tmin = read_double_field(structure, "tmin");
    sp.tmax = read_double_field(structure, "tmax");
    sp.npts = read_int_field(structure, "npts");
    sp.valdim = read_int_field(structure, "valdim");
}

int32_t read_derivative_order(const mxArray* dt)
{
    require_real_scalar(dt, "dt");
    const double value = mxGetScalar(dt);
    // Truncation toward zero keeps (-1, 4) as 0 ... 3; NaN fails both tests.
    if (!(value > -1.0 && value < 4.0)) {
        report_error(kOrder);
    }
    return static_cast<int32_t>(value);
}

int32_t read_site_count(const mxArray* t, int32_t max_sites)
{
    const size_t n = mxGetNumberOfElements(t);
    if (n > static_cast<size_t>(max_sites)) {
        char buffer[128];
        std::snprintf(buffer, sizeof buffer, kTooManySites, max_sites);
        report_error(buffer);
    }
    return static_cast<int32_t>(n);
}

namespace {

// Bytes of physical memory, 0 where unknown. Asking costs a system call
// (sysinfo) that took a tenth of a one-site call, and the amount does not
// change while a module is loaded: asked once, on first use.
double physical_memory_bytes()
{
#if defined(_WIN32)
    MEMORYSTATUSEX status;
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status) != 0) {
        return static_cast<double>(status.ullTotalPhys);
    }
#elif defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page_size > 0) {
        return static_cast<double>(pages) * static_cast<double>(page_size);
    }
#endif
    return 0.0;
}

}  // namespace

void require_memory(double bytes)
{
    static const double physical = physical_memory_bytes();
    if (physical > 0.0 && bytes > physical) {
        report_no_memory();
    }
}
