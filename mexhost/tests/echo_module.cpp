// quvo_echo: the trivial module. y = quvo_echo(x) returns a new copy of x, a
// real double array (dense of any shape, or sparse). A second input
// [code, count] asks for one of the behaviours below, which let the tests
// watch the host clean up after a module.
#include "mex.h"

#include <cstring>

namespace {

enum Request {
    kKeepBlocks = 1,   // echo, then take count blocks and keep them
    kStrayArrays = 2,  // echo, then create count arrays left out of the slots
    kFailAfter = 3,    // echo, take count blocks, then fail
    kMallocBytes = 4,  // take and free one block of count bytes, then echo
    kReturnInput = 5,  // put the input itself in the output slot
    kWriteInput = 6,   // echo, then write into the input
};

void copy_doubles(double* dst, const double* src, size_t n)
{
    if (n > 0) {
        std::memcpy(dst, src, n * sizeof(double));
    }
}

mxArray* copy_of(const mxArray* x)
{
    if (!mxIsDouble(x) || mxIsComplex(x)) {
        mexErrMsgTxt("quvo_echo: unsupported input.");
    }
    if (mxIsSparse(x)) {
        const size_t n = mxGetN(x);
        const size_t nnz = mxGetJc(x)[n];
        mxArray* y = mxCreateSparse(mxGetM(x), n, nnz, mxREAL);
        std::memcpy(mxGetJc(y), mxGetJc(x), (n + 1) * sizeof(size_t));
        if (nnz > 0) {
            std::memcpy(mxGetIr(y), mxGetIr(x), nnz * sizeof(size_t));
        }
        copy_doubles(mxGetPr(y), mxGetPr(x), nnz);
        return y;
    }
    mxArray* y = mxCreateNumericArray(mxGetNumberOfDimensions(x),
                                      mxGetDimensions(x), mxDOUBLE_CLASS, mxREAL);
    copy_doubles(mxGetPr(y), mxGetPr(x), mxGetNumberOfElements(x));
    return y;
}

void take_blocks(size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        static_cast<char*>(mxMalloc(16))[0] = 1;
    }
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    (void)nlhs;
    if (nrhs < 1 || nrhs > 2) {
        mexErrMsgTxt("quvo_echo: one or two inputs required.");
    }
    int code = 0;
    size_t count = 0;
    if (nrhs == 2) {
        const double* request = mxGetPr(prhs[1]);
        const size_t n = mxGetNumberOfElements(prhs[1]);
        code = n > 0 ? static_cast<int>(request[0]) : 0;
        count = n > 1 ? static_cast<size_t>(request[1]) : 0;
    }

    if (code == kReturnInput) {
        plhs[0] = const_cast<mxArray*>(prhs[0]);
        return;
    }
    if (code == kMallocBytes) {
        mxFree(mxMalloc(count));
    }
    plhs[0] = copy_of(prhs[0]);

    switch (code) {
    case kKeepBlocks:
        take_blocks(count);
        break;
    case kStrayArrays:
        for (size_t i = 0; i < count; ++i) {
            mxCreateDoubleMatrix(1, 1, mxREAL);
        }
        break;
    case kFailAfter:
        take_blocks(count);
        mexErrMsgTxt("quvo_echo: failed on request.");
    case kWriteInput:
        if (mxGetNumberOfElements(prhs[0]) > 0) {
            mxGetPr(prhs[0])[0] += 1.0;
        }
        break;
    default:
        break;
    }
}
