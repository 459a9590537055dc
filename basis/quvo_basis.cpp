// quvo_basis(sp, t): the sparse n x npts collocation matrix of the basis
// values at the elements of t.
#include "basis/collocation_entry.h"
#include "core/checks.h"
#include "core/mex_entry.h"

namespace {

const char* const kInputCount = "Two input arguments are required.";

}  // namespace

QUVO_MEX_ENTRY mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if (nrhs != 2) {
        report_error(kInputCount);
    }
    SplineParams sp;
    read_spline_struct(prhs[0], sp);
    require_column_count(sp);

    const mxArray* t = prhs[1];
    require_real_array(t, "t");
    require_not_sparse(t, "t");
    const int32_t n = read_site_count(t, kMaxCollocationSites);

    require_one_output(nlhs);
    build_collocation(plhs, sp, mxGetPr(t), n, 0);
}
