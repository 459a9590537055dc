#include "basis/collocation_entry.h"

#include "basis/collocation.h"
#include "core/checks.h"
#include "core/kernel_status.h"

namespace {

const char* const kOutside = "A colocation site was outside of the spline definition domain.";
const char* const kBadDomain =
    "The spline definition domain must have tmin < tmax and a finite width tmax - tmin.";
const char* const kOutputCount = "One output argument is required.";
const char* const kNegativeColumns = "Value npts must not be negative.";

}  // namespace

void require_one_output(int nlhs)
{
    if (nlhs != 1) {
        report_error(kOutputCount);
    }
}

int32_t read_collocation_args(const mxArray* spline, const mxArray* t, SplineParams& sp)
{
    read_spline_struct(spline, sp);
    // The result has npts columns.
    if (sp.npts < 0) {
        report_error(kNegativeColumns);
    }
    require_real_array(t, "t");
    require_not_sparse(t, "t");
    return read_site_count(t, kMaxCollocationSites);
}

void build_collocation(mxArray* plhs[], const SplineParams& sp, const double* sites,
                       int32_t n, int32_t dt)
{
    // Judged with the sites, after every argument, but before the result is
    // made: a domain without intervals is refused whatever the sites are.
    if (!domain_is_valid(sp)) {
        report_error(kBadDomain);
    }
    // Result (value, row index) per entry and one start per column, plus
    // the kernel's 12 bytes per site and 16 per column of scratch.
    require_memory(16.0 * 4.0 * n + 8.0 * (sp.npts + 1.0) + 12.0 * n + 16.0 * sp.npts);

    const int32_t capacity = 4 * n;
    plhs[0] = mxCreateSparse(static_cast<mwSize>(n), static_cast<mwSize>(sp.npts),
                             static_cast<mwSize>(capacity), mxREAL);
    mxArray* result = plhs[0];
    // The host's mwIndex is signed in some hosts and unsigned in others; the
    // bits of indices below 2^63 are the same in both.
    const int32_t status = assemble_collocation(
        sp, sites, n, dt, mxGetPr(result), reinterpret_cast<uint64_t*>(mxGetIr(result)),
        reinterpret_cast<uint64_t*>(mxGetJc(result)));
    if (status == KERNEL_SITE_OUTSIDE) {
        report_error(kOutside);
    }
    if (status == KERNEL_BAD_DOMAIN) {
        report_error(kBadDomain);  // refused above already; never an unfilled result
    }
    if (status == KERNEL_NO_MEMORY) {
        report_no_memory();
    }
}
