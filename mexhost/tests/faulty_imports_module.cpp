// A module built the wrong way on purpose, for the import check: it binds
// two 64-bit operations under their plain names, uses two operations outside
// the allowed set, and hides its entry point. It is never loaded.
extern "C" {

typedef struct mxArray_tag mxArray;

mxArray* mxGetField(const mxArray* pa, int index, const char* name);
mxArray* mxCreateSparse(int m, int n, int nzmax, int flag);
void mxDestroyArray(mxArray* pa);
int mexPrintf(const char* format, ...);

__attribute__((visibility("hidden"))) void mexFunction(int nlhs, mxArray* plhs[],
                                                       int nrhs,
                                                       const mxArray* prhs[])
{
    (void)nlhs;
    (void)nrhs;
    mexPrintf("%p\n", static_cast<void*>(mxGetField(prhs[0], 0, "a")));
    plhs[0] = mxCreateSparse(1, 1, 1, 0);
    mxDestroyArray(plhs[0]);
}

}
