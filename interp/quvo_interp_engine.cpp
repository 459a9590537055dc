// [ctrlpts, status] = quvo_interp_engine(tmin, tmax, y, shape, ends, slopes):
// the control points of the uniform cubic spline with a knot at every
// sample that passes through samples on a uniform grid of 1 to 4 axes, the
// engine behind quvo_interp.
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "core/checks.h"
#include "core/kernel_status.h"
#include "core/mex_entry.h"
#include "core/spline_params.h"
#include "interp/interp_grid.h"

namespace {

const char* const kInputCount = "Six input arguments are required.";
const char* const kOutputCount = "One or two output arguments are required.";
const char* const kShape =
    "Value shape must be a row of 2 to 5 whole numbers: valdim, then the samples of each axis.";
const char* const kShapeRange =
    "Value shape must hold a valdim from 1 to 2147483647 and 2 to 2147483645 samples per axis.";
const char* const kBounds = "Values tmin and tmax must hold one bound per axis.";
const char* const kDomain = "The domain must be finite with tmin < tmax on every axis.";
const char* const kWidth = "The domain is too wide: tmax - tmin overflows.";
const char* const kSpacing =
    "The knot spacing (tmax - tmin) / (n - 1) is too small to be a normal double.";
const char* const kSampleCount = "Value y must hold prod(shape) samples.";
const char* const kEnds = "Value ends must hold one code 0 to 3 per axis.";
const char* const kSlopes =
    "Value slopes must be empty, or valdim x 2 and finite with clamped ends in 1-D.";

// The refusals of the data, indexed by the status.
const char* const kStatusMessages[] = {
    "",
    "The samples must be finite.",
    "The first and last samples along a periodic axis must agree.",
    "The control points overflow: the samples are too large.",
};
// The code doubles as the index into kStatusMessages and as the first element of the status
// output, so the two lists must keep the same order.
enum Status { STATUS_OK = 0, STATUS_NOT_FINITE = 1, STATUS_NOT_PERIODIC = 2, STATUS_OVERFLOW = 3 };
// The code itself, then up to three 1-based details: a sample index, or an axis and two sample
// indices.
constexpr int kStatusLength = 4;

// Runs before mxGetPr on each input, so that the loops can index every element; a sparse array
// stores only its nonzeros.
void require_dense_array(const mxArray* array, const char* name)
{
    require_real_array(array, name);
    require_not_sparse(array, name);
}

// The axes and their sample counts from shape = [valdim n_1 ... n_d].
void read_shape(const mxArray* shape, InterpProblem& p)
{
    require_dense_array(shape, "shape");
    const size_t count = mxGetNumberOfElements(shape);
    if (mxGetM(shape) != 1 || count < 2 || count > 1 + kInterpMaxAxes) {
        report_error(kShape);
    }
    const double* v = mxGetPr(shape);
    for (size_t k = 0; k < count; ++k) {
        if (v[k] != std::floor(v[k])) {  // NaN and infinities fail below
            report_error(kShape);
        }
    }
    // Infinity equals its own floor and so gets this far; the range turns it away before the cast,
    // which is undefined for values int64_t cannot hold.
    if (!(v[0] >= 1.0 && v[0] <= 2147483647.0)) {
        report_error(kShapeRange);
    }
    p.valdim = static_cast<int64_t>(v[0]);
    p.axes = static_cast<int32_t>(count - 1);
    for (int32_t k = 0; k < p.axes; ++k) {
        // The upper limit leaves room for the two extra control points: 2147483645 + 2 is
        // 2147483647, the largest int32_t, which read_domain casts to.
        if (!(v[k + 1] >= 2.0 && v[k + 1] <= 2147483645.0)) {
            report_error(kShapeRange);
        }
        p.samples[k] = static_cast<int64_t>(v[k + 1]);
    }
}

// The bounds of every axis and the knot spacing they give.
void read_domain(const mxArray* tmin, const mxArray* tmax, InterpProblem& p)
{
    require_dense_array(tmin, "tmin");
    require_dense_array(tmax, "tmax");
    const size_t d = static_cast<size_t>(p.axes);
    if (mxGetNumberOfElements(tmin) != d || mxGetNumberOfElements(tmax) != d) {
        report_error(kBounds);
    }
    const double* lo = mxGetPr(tmin);
    const double* hi = mxGetPr(tmax);
    for (int32_t k = 0; k < p.axes; ++k) {
        if (!(std::isfinite(lo[k]) && std::isfinite(hi[k]) && lo[k] < hi[k])) {
            report_error(kDomain);
        }
        // Finite bounds can still be too far apart: -1e308 and 1e308 differ by 2e308, past the
        // largest double.
        if (!std::isfinite(hi[k] - lo[k])) {
            report_error(kWidth);
        }
        // One knot at every sample: n + 2 control points.
        p.spacing[k] = knot_spacing(lo[k], hi[k], static_cast<int32_t>(p.samples[k] + 2));
        // Written as a negated >= so that NaN is refused along with zero and subnormal spacings.
        if (!(p.spacing[k] >= DBL_MIN)) {
            report_error(kSpacing);
        }
    }
}

// Needs p.axes from read_shape, and must run before read_slopes, which looks at the first code.
// The values match InterpEnds, and comparing them as doubles rejects fractions and NaN before the
// cast.
void read_ends(const mxArray* ends, InterpProblem& p)
{
    require_dense_array(ends, "ends");
    if (mxGetNumberOfElements(ends) != static_cast<size_t>(p.axes)) {
        report_error(kEnds);
    }
    const double* v = mxGetPr(ends);
    for (int32_t k = 0; k < p.axes; ++k) {
        if (!(v[k] == 0.0 || v[k] == 1.0 || v[k] == 2.0 || v[k] == 3.0)) {
            report_error(kEnds);
        }
        p.ends[k] = static_cast<int32_t>(v[k]);
    }
}

// Slopes of clamped ends in 1-D, valdim x 2; none means zero slopes.
void read_slopes(const mxArray* slopes, InterpProblem& p)
{
    require_dense_array(slopes, "slopes");
    p.slopes = nullptr;
    // An empty matrix passes for any axes and ends; a non-empty one is refused where the ends
    // would not use it, rather than ignored.
    if (mxGetNumberOfElements(slopes) == 0) {
        return;
    }
    if (p.axes != 1 || p.ends[0] != INTERP_CLAMPED || mxGetM(slopes) != static_cast<size_t>(p.valdim) ||
        mxGetN(slopes) != 2) {
        report_error(kSlopes);
    }
    const double* v = mxGetPr(slopes);
    for (int64_t i = 0; i < 2 * p.valdim; ++i) {
        if (!std::isfinite(v[i])) {
            report_error(kSlopes);
        }
    }
    p.slopes = v;
}

// The samples: valdim x n_1 x ... x n_d elements in any arrangement of
// extents (the wrapper passes them as the user gave them).
void require_sample_count(const mxArray* y, const InterpProblem& p)
{
    require_dense_array(y, "y");
    // Multiplied in double because five factors near 2^31 reach about 2^155, far beyond int64_t; a
    // product that large matches no real array.
    double count = static_cast<double>(p.valdim);
    for (int32_t k = 0; k < p.axes; ++k) {
        count *= static_cast<double>(p.samples[k]);
    }
    if (static_cast<double>(mxGetNumberOfElements(y)) != count) {
        report_error(kSampleCount);
    }
}

}  // namespace

// Arguments are checked first, and read_shape leads because the other readers rely on p.axes.
// Trouble with the data, unlike a malformed argument, is a status: a caller taking two outputs
// gets it as a row, a caller taking one gets an error.
QUVO_MEX_ENTRY mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    keep_module_loaded();
    if (nrhs != 6) {
        report_error(kInputCount);
    }
    if (nlhs < 1 || nlhs > 2) {
        report_error(kOutputCount);
    }
    InterpProblem p = InterpProblem();
    read_shape(prhs[3], p);
    read_domain(prhs[0], prhs[1], p);
    require_sample_count(prhs[2], p);
    read_ends(prhs[4], p);
    read_slopes(prhs[5], p);

    const mxArray* y = prhs[2];
    const double* samples = mxGetPr(y);
    const int64_t count = static_cast<int64_t>(mxGetNumberOfElements(y));
    double status[kStatusLength] = {STATUS_OK, 0, 0, 0};
    double largest = 0.0;
    // Also supplies largest, which the periodic tolerance and later the overflow test build on;
    // hence it runs first.
    const int64_t bad = interp_scan_samples(samples, count, &largest);
    if (bad >= 0) {
        status[0] = STATUS_NOT_FINITE;
        status[1] = static_cast<double>(bad + 1);
    } else {
        int32_t axis = 0;
        int64_t first = 0;
        int64_t last = 0;
        if (!interp_periodic_mismatch(p, samples, largest, &axis, &first, &last)) {
            status[0] = STATUS_NOT_PERIODIC;
            status[1] = axis + 1;
            status[2] = static_cast<double>(first + 1);
            status[3] = static_cast<double>(last + 1);
        }
    }
    // With one output there is no row to carry the code, so it becomes an error before anything is
    // allocated.
    if (status[0] != STATUS_OK && nlhs == 1) {
        report_error(kStatusMessages[static_cast<int>(status[0])]);
    }

    // Results and scratch; refused here when the machine cannot hold them.
    double points = static_cast<double>(p.valdim);
    // Two more control points than samples per axis: valdim 2 on a 5 x 4 grid gives 2 * 7 * 6 =
    // 84, or 672 bytes.
    for (int32_t k = 0; k < p.axes; ++k) {
        points *= static_cast<double>(p.samples[k] + 2);
    }
    if (status[0] == STATUS_OK) {
        require_memory(8.0 * points + static_cast<double>(interp_scratch_bytes(p)));
    }
    if (status[0] != STATUS_OK) {
        plhs[0] = mxCreateDoubleMatrix(0, 0, mxREAL);
    } else {
        mwSize dims[1 + kInterpMaxAxes];
        dims[0] = static_cast<mwSize>(p.valdim);
        for (int32_t k = 0; k < p.axes; ++k) {
            dims[k + 1] = static_cast<mwSize>(p.samples[k] + 2);
        }
        plhs[0] = mxCreateUninitNumericArray(static_cast<mwSize>(p.axes + 1), dims, mxDOUBLE_CLASS, mxREAL);
    }
    // Stays null in a one-output call, which is how the overflow branch below knows to raise an
    // error.
    double* info = nullptr;
    if (nlhs == 2) {
        plhs[1] = mxCreateDoubleMatrix(1, kStatusLength, mxREAL);
        info = mxGetPr(plhs[1]);
    }
    if (status[0] == STATUS_OK) {
        double* ctrlpts = mxGetPr(plhs[0]);
        if (interp_grid(p, samples, ctrlpts) != KERNEL_OK) {
            report_no_memory();
        }
        // Slopes enter scaled by the knot spacing, as samples do.
        if (p.slopes != nullptr) {
            // The product can exceed every sample, or even overflow to infinity; raising largest
            // here makes the scan below run in that case.
            for (int64_t i = 0; i < 2 * p.valdim; ++i) {
                const double scaled = std::fabs(p.slopes[i] * p.spacing[0]);
                largest = scaled > largest ? scaled : largest;
            }
        }
        double ignored = 0.0;
        // The scan over all control points is skipped for ordinary data: the limit is about
        // 1.6e296, so samples up to 1e290 pass unscanned while 1e300 triggers it.
        if (!(largest <= kInterpSafeLargest) &&
            interp_scan_samples(ctrlpts, static_cast<int64_t>(points), &ignored) >= 0) {
            // The first output keeps its computed values, non-finite ones included; only the
            // status tells a two-output caller.
            status[0] = STATUS_OVERFLOW;
            if (info == nullptr) {
                report_error(kStatusMessages[STATUS_OVERFLOW]);
            }
        }
    }
    if (info != nullptr) {
        for (int k = 0; k < kStatusLength; ++k) {
            info[k] = status[k];
        }
    }
}
