// quvo_bench_floor(kind, ...): outputs of the classes and sizes that a real
// call returns, created through the host and returned unfilled. The time of
// a call is what the host spends on creating, converting and releasing such
// outputs, a floor under any module that returns them.
//
//   y = quvo_bench_floor("matrix", m, n)         m x n double
//   [y1, ..., yk] = quvo_bench_floor("like", t)  k double arrays shaped like t
//   [u, k] = quvo_bench_floor("localize", t)     double, then int32, shaped like t
//   s = quvo_bench_floor("sparse", m, n, nz)     m x n sparse with nz entries
#include <cstdint>
#include <cstring>

#include "core/mex_entry.h"

namespace {

// Bounded so that the conversion is defined and the column arithmetic of
// fill_structure cannot overflow.
mwSize read_size(const mxArray* array)
{
    if (!mxIsDouble(array) || mxIsComplex(array) || mxGetNumberOfElements(array) != 1 ||
        !(mxGetScalar(array) >= 0.0 && mxGetScalar(array) <= INT32_MAX)) {
        mexErrMsgTxt("Sizes must be real scalars in 0 ... 2147483647.");
    }
    return static_cast<mwSize>(mxGetScalar(array));
}

// Writes only what makes the structure valid: ascending column starts that
// spread the entries evenly, and rows 0, 1, ... inside each column. The
// values stay as the host created them.
void fill_structure(mxArray* s, uint64_t n, uint64_t nz)
{
    mwIndex* jc = mxGetJc(s);
    mwIndex* ir = mxGetIr(s);
    const uint64_t per_column = nz / n;
    const uint64_t rest = nz % n;
    for (uint64_t c = 0; c <= n; ++c) {
        jc[c] = static_cast<mwIndex>(per_column * c + rest * c / n);
    }
    for (uint64_t c = 0; c < n; ++c) {
        for (uint64_t e = jc[c]; e < static_cast<uint64_t>(jc[c + 1]); ++e) {
            ir[e] = static_cast<mwIndex>(e - jc[c]);
        }
    }
}

}  // namespace

QUVO_MEX_ENTRY mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    char kind[16];
    if (nrhs < 2 || mxGetString(prhs[0], kind, sizeof kind) != 0) {
        mexErrMsgTxt("Usage: quvo_bench_floor(kind, ...).");
    }
    const int outputs = nlhs > 1 ? nlhs : 1;
    if (std::strcmp(kind, "matrix") == 0 && nrhs == 3) {
        plhs[0] = mxCreateDoubleMatrix(read_size(prhs[1]), read_size(prhs[2]), mxREAL);
    } else if (std::strcmp(kind, "like") == 0 || std::strcmp(kind, "localize") == 0) {
        const mwSize ndim = mxGetNumberOfDimensions(prhs[1]);
        const mwSize* dims = mxGetDimensions(prhs[1]);
        const bool index = std::strcmp(kind, "localize") == 0;
        if (index && outputs > 2) {
            mexErrMsgTxt("One or two outputs for \"localize\".");
        }
        for (int d = 0; d < outputs; ++d) {
            const mxClassID id = index && d == 1 ? mxINT32_CLASS : mxDOUBLE_CLASS;
            plhs[d] = mxCreateNumericArray(ndim, dims, id, mxREAL);
        }
    } else if (std::strcmp(kind, "sparse") == 0 && nrhs == 4) {
        const mwSize m = read_size(prhs[1]);
        const mwSize n = read_size(prhs[2]);
        const mwSize nz = read_size(prhs[3]);
        // Every column must hold its share of rows without repeating one.
        if (n == 0 || (nz + n - 1) / n > m) {
            mexErrMsgTxt("The entries do not fit into the matrix.");
        }
        plhs[0] = mxCreateSparse(m, n, nz, mxREAL);
        fill_structure(plhs[0], n, nz);
    } else {
        mexErrMsgTxt("Unknown kind or wrong number of inputs.");
    }
}
