// quvo_sample(sp, ctrlpts, t [, dt]): values or derivatives of a spline at
// the elements of t, as one valdim x n matrix or as valdim arrays shaped
// like t.
#include <cstdint>

#include "core/checks.h"
#include "core/kernel_status.h"
#include "core/mex_entry.h"
#include "sample/eval_spline.h"

namespace {

const char* const kInputCount = "Three or four input arguments required.";
const char* const kNoOutput = "At least one output argument is required.";
const char* const kOutputCount =
    "The number of output arguments must be equal to 1 or to the dimension of the B-spline.";
const char* const kTooManyValues =
    "Too many values: valdim times the number of sites must be below 2147483648.";

void report_status(int32_t status)
{
    if (status == KERNEL_NO_MEMORY) {
        report_no_memory();
    }
}

// A scalar spline's one output has the layout of the value buffer itself,
// so it is evaluated in place. Every output element is written by the
// kernel (NaN outside the domain), so no output is zero-filled first.
void sample_scalar(mxArray* plhs[], const SplineParams& sp, const double* ctrlpts,
                   const mxArray* t, int32_t n, int32_t dt)
{
    require_memory(8.0 * n);
    plhs[0] = mxCreateUninitNumericArray(mxGetNumberOfDimensions(t), mxGetDimensions(t),
                                         mxDOUBLE_CLASS, mxREAL);
    report_status(eval_spline(sp, ctrlpts, mxGetPr(t), n, mxGetPr(plhs[0]), dt));
}

// One array per component, shaped like t, each written by the kernel
// directly: no value buffer and no copy pass.
void sample_per_component(int nlhs, mxArray* plhs[], const SplineParams& sp,
                          const double* ctrlpts, const mxArray* t, int32_t n, int32_t dt)
{
    const int64_t valdim = sp.valdim;
    const int64_t total = valdim * static_cast<int64_t>(n);
    if (total > INT32_MAX) {
        report_error(kTooManyValues);
    }
    require_memory(8.0 * static_cast<double>(total));

    double** columns = static_cast<double**>(mxMalloc(static_cast<size_t>(valdim) * sizeof(double*)));
    const mwSize ndim = mxGetNumberOfDimensions(t);
    const mwSize* dims = mxGetDimensions(t);
    for (int d = 0; d < nlhs; ++d) {
        plhs[d] = mxCreateUninitNumericArray(ndim, dims, mxDOUBLE_CLASS, mxREAL);
        columns[d] = mxGetPr(plhs[d]);
    }
    const int32_t status = eval_spline_components(sp, ctrlpts, mxGetPr(t), n, columns, dt);
    mxFree(columns);
    report_status(status);
}

}  // namespace

QUVO_MEX_ENTRY mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    keep_module_loaded();
    if (nrhs != 3 && nrhs != 4) {
        report_error(kInputCount);
    }
    SplineParams sp;
    read_spline_struct(prhs[0], sp);

    const mxArray* ctrlpts = prhs[1];
    require_real_array(ctrlpts, "ctrlpts");
    require_not_sparse(ctrlpts, "ctrlpts");
    require_ctrlpts_size(ctrlpts, sp);
    const double* points = mxGetPr(ctrlpts);

    const mxArray* t = prhs[2];
    require_real_array(t, "t");
    require_not_sparse(t, "t");
    const int32_t n = read_site_count(t, INT32_MAX);

    const int32_t dt = nrhs == 4 ? read_derivative_order(prhs[3]) : 0;

    if (nlhs == 0) {
        report_error(kNoOutput);
    }
    if (nlhs == 1 && sp.valdim != 1) {
        require_memory(8.0 * sp.valdim * n);
        plhs[0] = mxCreateUninitNumericMatrix(static_cast<mwSize>(sp.valdim),
                                              static_cast<mwSize>(n), mxDOUBLE_CLASS, mxREAL);
        report_status(eval_spline(sp, points, mxGetPr(t), n, mxGetPr(plhs[0]), dt));
        return;
    }
    if (nlhs != sp.valdim) {
        report_error(kOutputCount);
    }
    if (sp.valdim == 1) {
        sample_scalar(plhs, sp, points, t, n, dt);
        return;
    }
    sample_per_component(nlhs, plhs, sp, points, t, n, dt);
}
