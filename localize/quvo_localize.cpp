// u = quvo_localize(tmin, tmax, npts, t) and [u, index] = ...: local
// parameters of the elements of t and, on request, their interval indices,
// both shaped like t.
#include <cstdint>

#include "core/checks.h"
#include "core/locate.h"
#include "core/mex_entry.h"
#include "localize/localize_sites.h"

namespace {

const char* const kInputCount = "Four inputs required.";
const char* const kOutputCount = "One or two outputs required.";

}  // namespace

QUVO_MEX_ENTRY mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    keep_module_loaded();
    if (nrhs != 4) {
        report_error(kInputCount);
    }
    if (nlhs < 1 || nlhs > 2) {
        report_error(kOutputCount);
    }
    require_real_scalar(prhs[0], "tmin");
    require_real_scalar(prhs[1], "tmax");
    const double tmin = mxGetScalar(prhs[0]);
    const double tmax = mxGetScalar(prhs[1]);
    const int32_t npts = read_int_scalar(prhs[2], "npts");

    const mxArray* t = prhs[3];
    require_real_array(t, "t");
    require_not_sparse(t, "t");
    const int32_t n = read_site_count(t, INT32_MAX);
    const double* sites = mxGetPr(t);
    const mwSize ndim = mxGetNumberOfDimensions(t);
    const mwSize* dims = mxGetDimensions(t);

    // The kernels write every element of both outputs.
    plhs[0] = mxCreateUninitNumericArray(ndim, dims, mxDOUBLE_CLASS, mxREAL);
    double* u = mxGetPr(plhs[0]);
    if (nlhs == 2) {
        plhs[1] = mxCreateUninitNumericArray(ndim, dims, mxINT32_CLASS, mxREAL);
        int32_t* index = static_cast<int32_t*>(mxGetData(plhs[1]));
        locate_sites(tmin, tmax, npts, sites, n, u, index);
    } else {
        localize_sites(tmin, tmax, npts, sites, n, u);
    }
}
