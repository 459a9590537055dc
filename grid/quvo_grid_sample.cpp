// quvo_grid_sample(sp, ctrlpts, X [, dt]): values or partial derivatives of
// a tensor-product spline in 1 to 4 dimensions, at scattered points (X a
// d x m matrix) or on a full grid (X a cell of d axes), as one array or as
// valdim arrays shaped like the points.
#include <cstdint>

#include "core/checks.h"
#include "core/grid_checks.h"
#include "core/kernel_status.h"
#include "core/mex_entry.h"
#include "grid/grid_axes.h"
#include "grid/grid_eval.h"

namespace {

const char* const kInputCount = "Three or four input arguments required.";
const char* const kNoOutput = "At least one output argument is required.";
const char* const kOutputCount =
    "The number of output arguments must be equal to 1 or to the dimension of the B-spline.";

}  // namespace

QUVO_MEX_ENTRY mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    keep_module_loaded();
    if (nrhs != 3 && nrhs != 4) {
        report_error(kInputCount);
    }
    GridParams g;
    read_grid_struct(prhs[0], g);
    const RealData ctrl = read_grid_ctrlpts(prhs[1], g);
    GridPoints p;
    read_grid_points(prhs[2], g, true, p);
    // Order zero on every axis, so a call without the fourth argument gives plain values.
    int32_t dt[kGridMaxDims] = {0, 0, 0, 0};
    if (nrhs == 4) {
        read_grid_orders(prhs[3], g, dt);
    }
    // Tested apart from the count check below, which a spline with valdim 0 and no outputs would
    // pass.
    if (nlhs == 0) {
        report_error(kNoOutput);
    }
    // For valdim = 3, one output selects the single array, three outputs select one array per
    // component, and two are refused. For valdim = 1 the one output takes the component path, so
    // its shape has no leading extent of 1.
    const bool matrix = nlhs == 1 && g.valdim != 1;
    if (!matrix && nlhs != g.valdim) {
        report_error(kOutputCount);
    }
    const double bytes_per = ctrl.single ? 4.0 : 8.0;
    // The element count is the same in both layouts: one array of valdim x points, or valdim
    // arrays of one element per point.
    const double values = static_cast<double>(g.valdim) * p.count;
    require_grid_memory(bytes_per * values + (p.grid ? grid_axes_scratch_bytes(g, p.n) : 0.0));

    const mxClassID cls = ctrl.single ? mxSINGLE_CLASS : mxDOUBLE_CLASS;
    mwSize dims[kGridMaxDims + 2];
    // Exactly one of the two null pointers is filled in below, according to the layout chosen.
    GridOut out{nullptr, nullptr, g.valdim, ctrl.single};
    void** columns = nullptr;
    if (matrix) {
        const mwSize lead = static_cast<mwSize>(g.valdim);
        const int32_t nd = grid_result_dims(p, &lead, 1, dims);
        plhs[0] = mxCreateUninitNumericArray(nd, dims, cls, mxREAL);
        out.values = mxGetData(plhs[0]);
    } else {
        const int32_t nd = grid_points_dims(p, dims);
        columns = static_cast<void**>(mxMalloc(static_cast<size_t>(nlhs) * sizeof(void*)));
        for (int c = 0; c < nlhs; ++c) {
            plhs[c] = mxCreateUninitNumericArray(nd, dims, cls, mxREAL);
            columns[c] = mxGetData(plhs[c]);
        }
        out.components = columns;
    }
    const int32_t status = p.grid ? grid_eval_axes(g, ctrl, p.axis, p.n, dt, out)
                                  : grid_eval_points(g, ctrl, p.coords, p.m, dt, out);
    // Released before the status is examined, so that the error path does not skip it. In the
    // single-array layout the pointer is still null here.
    mxFree(columns);
    if (status == KERNEL_NO_MEMORY) {
        report_no_memory();
    }
}
