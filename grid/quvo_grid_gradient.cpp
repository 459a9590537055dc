// quvo_grid_gradient(sp, ctrlpts, X): the valdim x d Jacobian of a
// tensor-product spline at scattered points or on a full grid and, with a
// second output (valdim == d), det(I + J) at every point.
#include <cstdint>
#include <cstdio>

#include "core/checks.h"
#include "core/grid_checks.h"
#include "core/kernel_status.h"
#include "core/mex_entry.h"
#include "grid/grid_axes.h"
#include "grid/grid_eval.h"

namespace {

const char* const kInputCount = "Three input arguments are required.";
const char* const kOutputCount = "One or two output arguments are required.";
const char* const kSquare =
    "The determinant of I + J needs valdim equal to the number of dimensions (%d).";

}  // namespace

QUVO_MEX_ENTRY mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    keep_module_loaded();
    if (nrhs != 3) {
        report_error(kInputCount);
    }
    GridParams g;
    read_grid_struct(prhs[0], g);
    const RealData ctrl = read_grid_ctrlpts(prhs[1], g);
    GridPoints p;
    read_grid_points(prhs[2], g, true, p);
    if (nlhs < 1 || nlhs > 2) {
        report_error(kOutputCount);
    }
    // J is valdim x d, so I + J exists only when J is square. With d = 3, valdim = 3 passes and
    // valdim = 2 is refused, though valdim = 2 remains fine when the Jacobian alone is asked for.
    if (nlhs == 2 && g.valdim != g.dims) {
        char buffer[128];
        std::snprintf(buffer, sizeof buffer, kSquare, static_cast<int>(g.dims));
        report_error(buffer);
    }
    const double bytes_per = ctrl.single ? 4.0 : 8.0;
    // Elements of the Jacobian, multiplied as doubles from the first factor on so that a huge
    // request reaches the memory check instead of overflowing an integer. For valdim = d = 3 and
    // 1000 points this is 9000 elements, 36000 bytes in single.
    const double jac = static_cast<double>(g.valdim) * g.dims * p.count;
    const bool det = nlhs == 2;
    double scratch = p.grid ? grid_axes_scratch_bytes(g, p.n) : 0.0;
    if (p.grid && det && ctrl.single) {
        scratch += 8.0 * jac;  // the double Jacobian the determinant is formed from
    }
    // The estimate comes before the outputs are created; the determinant adds one element per
    // point to it.
    require_grid_memory(bytes_per * (jac + (det ? p.count : 0.0)) + scratch);

    const mxClassID cls = ctrl.single ? mxSINGLE_CLASS : mxDOUBLE_CLASS;
    mwSize dims[kGridMaxDims + 2];
    const mwSize lead[2] = {static_cast<mwSize>(g.valdim), static_cast<mwSize>(g.dims)};
    plhs[0] = mxCreateUninitNumericArray(grid_result_dims(p, lead, 2, dims), dims, cls, mxREAL);
    const RealOut jacobian{mxGetData(plhs[0]), ctrl.single};
    // Its data pointer stays null when only the Jacobian is wanted; both kernels are handed it
    // either way.
    RealOut determinant{nullptr, ctrl.single};
    if (det) {
        // The extents of the Jacobian are overwritten here, which is fine because its array
        // already exists.
        plhs[1] = mxCreateUninitNumericArray(grid_points_dims(p, dims), dims, cls, mxREAL);
        determinant.data = mxGetData(plhs[1]);
    }
    const int32_t status = p.grid ? grid_gradient_axes(g, ctrl, p.axis, p.n, jacobian, determinant)
                                  : grid_gradient_points(g, ctrl, p.coords, p.m, jacobian, determinant);
    if (status == KERNEL_NO_MEMORY) {
        report_no_memory();
    }
}
