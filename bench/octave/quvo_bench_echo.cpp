// [y1, ...] = quvo_bench_echo(x, ...): a copy of x as every output, and
// nothing else.
//
// The cheapest honest call: the host still wraps every input and converts
// the output on return, so timed with the same argument list as a real call
// on one site, it shows what the call itself costs. An input cannot be handed
// back as it is (the host owns and releases it), so x is duplicated; with a
// one-site x that is the copy of one double. The other inputs are never
// touched, which leaves them in the host's own lazy form.
#include "core/mex_entry.h"

QUVO_MEX_ENTRY mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    for (int d = 0; d < (nlhs > 1 ? nlhs : 1); ++d) {
        plhs[d] = nrhs > 0 ? mxDuplicateArray(prhs[0]) : mxCreateDoubleMatrix(1, 1, mxREAL);
    }
}
