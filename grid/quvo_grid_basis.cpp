// quvo_grid_basis(sp, X): the sparse m x prod(npts) collocation matrix of a
// tensor-product spline at the scattered points X (d x m), 4^d entries
// per row.
#include <cstdint>

#include "core/checks.h"
#include "core/grid_checks.h"
#include "core/kernel_status.h"
#include "core/mex_entry.h"
#include "grid/grid_basis.h"

namespace {

const char* const kInputCount = "Two input arguments are required.";
const char* const kOutputCount = "One output argument is required.";
const char* const kBadDomain =
    "The spline definition domain must have tmin < tmax and a finite width tmax - tmin.";
const char* const kOutside = "A colocation site was outside of the spline definition domain.";

}  // namespace

QUVO_MEX_ENTRY mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    keep_module_loaded();
    if (nrhs != 2) {
        report_error(kInputCount);
    }
    GridParams g;
    read_grid_struct(prhs[0], g);
    // The result has npts(1) * ... * npts(d) columns.
    require_grid_npts_not_negative(g);
    GridPoints p;
    read_grid_points(prhs[1], g, false, p);
    if (nlhs != 1) {
        report_error(kOutputCount);
    }
    // After every argument, before the result: bounds without intervals on
    // any axis are refused whatever the points are, as in quvo_basis.
    if (!grid_bounds_valid(g)) {
        report_error(kBadDomain);
    }
    double per_point = 1.0;
    for (int32_t j = 0; j < g.dims; ++j) {
        per_point *= 4.0;
    }
    const double columns = grid_ctrl_count_double(g);
    const double entries = per_point * p.m;
    // Value and row index per entry, a start per column, and the fill's
    // counts (at most 4 bytes per point and per column).
    require_grid_memory(16.0 * entries + 8.0 * (columns + 1.0) + 4.0 * p.m + 4.0 * columns);

    plhs[0] = mxCreateSparse(static_cast<mwSize>(p.m), static_cast<mwSize>(columns),
                             static_cast<mwSize>(entries), mxREAL);
    mxArray* result = plhs[0];
    // The host's mwIndex is signed in some hosts and unsigned in others; the
    // bits of indices below 2^63 are the same in both.
    const int32_t status = grid_assemble_basis(
        g, p.coords, p.m, mxGetPr(result), reinterpret_cast<uint64_t*>(mxGetIr(result)),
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
