// quvo_basis_ord(sp, t, dt): the sparse n x npts collocation matrix of the
// basis derivatives of order dt, scaled to derivatives with respect to t.
#include "basis/collocation_entry.h"
#include "core/checks.h"
#include "core/mex_entry.h"

namespace {

const char* const kInputCount = "Three input arguments are required.";

}  // namespace

QUVO_MEX_ENTRY mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    keep_module_loaded();
    if (nrhs != 3) {
        report_error(kInputCount);
    }
    SplineParams sp;
    const int32_t n = read_collocation_args(prhs[0], prhs[1], sp);
    const int32_t dt = read_derivative_order(prhs[2]);

    require_one_output(nlhs);
    build_collocation(plhs, sp, mxGetPr(prhs[1]), n, dt);
}
