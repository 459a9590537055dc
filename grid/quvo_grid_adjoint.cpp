// quvo_grid_adjoint(sp, X, R): R * quvo_grid_basis(sp, X) shaped like the
// control points (valdim x npts(1) x ... x npts(d)), without forming the
// matrix: the gradient of a point-wise cost with respect to the control
// points.
#include <cstdint>
#include <cstdio>

#include "core/checks.h"
#include "core/grid_checks.h"
#include "core/kernel_status.h"
#include "core/mex_entry.h"
#include "grid/grid_adjoint.h"

namespace {

const char* const kInputCount = "Three input arguments are required.";
const char* const kOutputCount = "One output argument is required.";
const char* const kResidualSize = "The residuals matrix must be of size (%d x %d).";
const char* const kBadDomain =
    "The spline definition domain must have tmin < tmax and a finite width tmax - tmin.";
const char* const kOutside = "A point was outside of the spline definition domain.";

}  // namespace

QUVO_MEX_ENTRY mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    keep_module_loaded();
    if (nrhs != 3) {
        report_error(kInputCount);
    }
    GridParams g;
    read_grid_struct(prhs[0], g);
    // The result has npts extents.
    require_grid_npts_not_negative(g);
    GridPoints p;
    read_grid_points(prhs[1], g, false, p);
    const mxArray* r = prhs[2];
    const RealData residuals = read_real_data(r, "R");
    // Compared as signed 64-bit so that a negative valdim never matches.
    if (mxGetNumberOfDimensions(r) != 2 || static_cast<int64_t>(mxGetM(r)) != g.valdim ||
        static_cast<int64_t>(mxGetN(r)) != p.m) {
        char buffer[128];
        std::snprintf(buffer, sizeof buffer, kResidualSize, static_cast<int>(g.valdim),
                      static_cast<int>(p.m));
        report_error(buffer);
    }
    if (nlhs != 1) {
        report_error(kOutputCount);
    }
    // After every argument, before the result: bounds without intervals on
    // any axis are refused whatever the points are, as in quvo_basis.
    if (!grid_bounds_valid(g)) {
        report_error(kBadDomain);
    }
    const double elements = static_cast<double>(g.valdim) * grid_ctrl_count_double(g);
    require_grid_memory((residuals.single ? 4.0 : 8.0) * elements +
                   grid_adjoint_scratch_bytes(g, p.m, p.coords.single, residuals.single, residuals.single));

    mwSize dims[kGridMaxDims + 1];
    dims[0] = static_cast<mwSize>(g.valdim);
    for (int32_t j = 0; j < g.dims; ++j) {
        dims[j + 1] = static_cast<mwSize>(g.npts[j]);
    }
    plhs[0] = mxCreateUninitNumericArray(g.dims + 1, dims, residuals.single ? mxSINGLE_CLASS : mxDOUBLE_CLASS,
                                         mxREAL);
    const int32_t status = grid_adjoint(g, p.coords, p.m, residuals, RealOut{mxGetData(plhs[0]), residuals.single});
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
