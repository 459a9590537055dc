// [ctrlpts, info] = quvo_fit_engine(tmin, tmax, npts, t, y, w, lambda,
// periodic): the weighted, penalised least-squares control points of a
// uniform cubic spline, the engine behind quvo_fit.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "core/checks.h"
#include "core/mex_entry.h"
#include "core/spline_params.h"
#include "fit/fit_spline.h"

namespace {

const char* const kInputCount = "Eight input arguments are required.";
const char* const kOutputCount = "One or two output arguments are required.";
const char* const kDomain = "The domain must be finite with tmin < tmax.";
const char* const kWidth = "The domain is too wide: tmax - tmin overflows.";
const char* const kSpacing =
    "The knot spacing (tmax - tmin) / (npts - 3) is too small to be a normal double.";
const char* const kNpts = "Value npts must be a whole number of at least 4.";
const char* const kSampleRows = "Value y must have one column per site and at least one row.";
const char* const kWeightCount = "Value w must be empty or hold one weight per site.";
const char* const kLambdaShape = "Value lambda must be a real scalar or empty.";
const char* const kLambdaRange = "Value lambda must be finite and at least 0.";
const char* const kPeriodic = "Value periodic must be 0 or 1.";

// The refusals of the data, indexed by FitStatus.
const char* const kStatusMessages[] = {
    "",
    "A site lies outside the domain, or is not finite.",
    "The samples must be finite.",
    "The weights must be finite and at least 0.",
    "Too few sites of positive weight for this fit.",
    "The samples do not determine the control points to working accuracy.",
    "The samples do not determine the straight-line part of the fit.",
    "The fitted control points overflow.",
    "Not enough memory for this call.",
};

constexpr int kInfoLength = 9;

// A dense real double array (or empty, or absent as []).
void require_dense_array(const mxArray* array, const char* name)
{
    require_real_array(array, name);
    require_not_sparse(array, name);
}

}  // namespace

QUVO_MEX_ENTRY mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    keep_module_loaded();
    if (nrhs != 8) {
        report_error(kInputCount);
    }
    if (nlhs < 1 || nlhs > 2) {
        report_error(kOutputCount);
    }
    require_real_scalar(prhs[0], "tmin");
    require_real_scalar(prhs[1], "tmax");
    const double tmin = mxGetScalar(prhs[0]);
    const double tmax = mxGetScalar(prhs[1]);
    if (!(std::isfinite(tmin) && std::isfinite(tmax) && tmin < tmax)) {
        report_error(kDomain);
    }
    if (!std::isfinite(tmax - tmin)) {
        report_error(kWidth);
    }
    require_real_scalar(prhs[2], "npts");
    const double npts_value = mxGetScalar(prhs[2]);
    if (!(npts_value >= 4.0 && npts_value <= 2147483647.0 && npts_value == std::floor(npts_value))) {
        report_error(kNpts);
    }
    const int32_t npts = static_cast<int32_t>(npts_value);
    if (!(knot_spacing(tmin, tmax, npts) >= 2.2250738585072014e-308)) {
        report_error(kSpacing);
    }

    const mxArray* t = prhs[3];
    require_dense_array(t, "t");
    const int32_t n = read_site_count(t, INT32_MAX);
    const mxArray* y = prhs[4];
    require_dense_array(y, "y");
    if (mxGetN(y) != static_cast<size_t>(n) || mxGetM(y) < 1 || mxGetM(y) > 2147483647u) {
        report_error(kSampleRows);
    }
    const int32_t valdim = static_cast<int32_t>(mxGetM(y));
    const mxArray* w = prhs[5];
    require_dense_array(w, "w");
    const size_t nweights = mxGetNumberOfElements(w);
    if (nweights != 0 && nweights != static_cast<size_t>(n)) {
        report_error(kWeightCount);
    }
    const mxArray* lambda = prhs[6];
    require_dense_array(lambda, "lambda");
    const size_t nlambda = mxGetNumberOfElements(lambda);
    if (nlambda > 1 || (nlambda == 1 && (mxGetM(lambda) != 1 || mxGetN(lambda) != 1))) {
        report_error(kLambdaShape);
    }
    const bool gcv = nlambda == 0;
    const double lambda_value = gcv ? 0.0 : mxGetScalar(lambda);
    if (!(lambda_value >= 0.0 && lambda_value <= 1.7976931348623157e308)) {
        report_error(kLambdaRange);
    }
    require_real_scalar(prhs[7], "periodic");
    const double periodic = mxGetScalar(prhs[7]);
    if (periodic != 0.0 && periodic != 1.0) {
        report_error(kPeriodic);
    }

    FitProblem problem;
    problem.tmin = tmin;
    problem.tmax = tmax;
    problem.npts = npts;
    problem.valdim = valdim;
    problem.sites = mxGetPr(t);
    problem.values = mxGetPr(y);
    problem.weights = nweights != 0 ? mxGetPr(w) : nullptr;
    problem.n = n;
    problem.lambda = lambda_value;
    problem.gcv = gcv;
    problem.periodic = periodic == 1.0;
    problem.want_info = nlhs == 2;

    // Bad weights and too few sites are known from an O(n) scan: refused
    // then, the control points are an empty matrix, not valdim x npts NaN.
    double wmax = 1.0;
    FitResult result = screen_fit(problem, wmax);
    const bool passed = result.status == FIT_OK;
    if (passed) {
        // Result, info and the kernel's scratch.
        require_memory(8.0 * (static_cast<double>(valdim) * npts + kInfoLength +
                              fit_scratch_doubles(npts, valdim, problem.periodic, n)));
    } else if (nlhs == 1) {
        report_error(kStatusMessages[result.status]);
    }
    plhs[0] = passed ? mxCreateUninitNumericMatrix(static_cast<size_t>(valdim), static_cast<size_t>(npts),
                                                   mxDOUBLE_CLASS, mxREAL)
                     : mxCreateDoubleMatrix(0, 0, mxREAL);
    double* info = nullptr;
    if (nlhs == 2) {
        plhs[1] = mxCreateDoubleMatrix(1, kInfoLength, mxREAL);
        info = mxGetPr(plhs[1]);
    }
    if (passed) {
        fit_spline(problem, wmax, mxGetPr(plhs[0]), result);
    }

    if (result.status == FIT_NO_MEMORY) {
        report_no_memory();
    }
    if (info == nullptr) {
        if (result.status != FIT_OK) {
            report_error(kStatusMessages[result.status]);
        }
        return;
    }
    const double values[kInfoLength] = {
        static_cast<double>(result.status), result.lambda, result.edf, result.gcv, result.wrms,
        static_cast<double>(result.method), static_cast<double>(result.detail1),
        static_cast<double>(result.detail2), result.condest};
    for (int i = 0; i < kInfoLength; ++i) {
        info[i] = values[i];
    }
}
