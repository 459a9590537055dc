/*
 * Checks the host's arrays and copies what they hold into a FitProblem. The three readers that
 * fill p each test their own inputs first and assign only once all tests have passed, so a refused
 * call leaves p as it was. They set separate fields and don't depend on each other's order. Sites,
 * values and weights are stored as pointers into the host's arrays, which must outlive p.
 */
#include "fit/fit_arguments.h"

#include <cmath>
#include <cstdint>

#include "core/checks.h"
#include "core/spline_params.h"

namespace {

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

// A dense real double array (or empty, or absent as []).
void require_dense_array(const mxArray* array, const char* name)
{
    require_real_array(array, name);
    require_not_sparse(array, name);
}

}  // namespace

void read_fit_grid(const mxArray* tmin_array, const mxArray* tmax_array, const mxArray* npts_array,
                   FitProblem& p)
{
    require_real_scalar(tmin_array, "tmin");
    require_real_scalar(tmax_array, "tmax");
    const double tmin = mxGetScalar(tmin_array);
    const double tmax = mxGetScalar(tmax_array);
    if (!(std::isfinite(tmin) && std::isfinite(tmax) && tmin < tmax)) {
        report_error(kDomain);
    }
    // Two finite ends can still lie too far apart: -1e308 and 1e308 differ by 2e308, which
    // overflows to infinity.
    if (!std::isfinite(tmax - tmin)) {
        report_error(kWidth);
    }
    require_real_scalar(npts_array, "npts");
    const double npts_value = mxGetScalar(npts_array);
    // Written as a negated test so that NaN, which fails each comparison, is refused. The upper
    // bound keeps the cast to int32_t defined.
    if (!(npts_value >= 4.0 && npts_value <= 2147483647.0 && npts_value == std::floor(npts_value))) {
        report_error(kNpts);
    }
    const int32_t npts = static_cast<int32_t>(npts_value);
    // Needs npts >= 4 from the test above, which keeps the divisor npts - 3 at 1 or more. A domain
    // of width 1e-307 with npts = 103 has spacing 1e-309, which is subnormal and refused.
    if (!(knot_spacing(tmin, tmax, npts) >= 2.2250738585072014e-308)) {
        report_error(kSpacing);
    }
    p.tmin = tmin;
    p.tmax = tmax;
    p.npts = npts;
}

void read_fit_samples(const mxArray* t, const mxArray* y, const mxArray* w, FitProblem& p)
{
    require_dense_array(t, "t");
    const int32_t n = read_site_count(t, INT32_MAX);
    require_dense_array(y, "y");
    // The limit on the row count keeps the cast to valdim within int32_t.
    if (mxGetN(y) != static_cast<size_t>(n) || mxGetM(y) < 1 || mxGetM(y) > 2147483647u) {
        report_error(kSampleRows);
    }
    require_dense_array(w, "w");
    const size_t nweights = mxGetNumberOfElements(w);
    if (nweights != 0 && nweights != static_cast<size_t>(n)) {
        report_error(kWeightCount);
    }
    p.valdim = static_cast<int32_t>(mxGetM(y));
    p.sites = mxGetPr(t);
    p.values = mxGetPr(y);
    // Null stands for weight 1 at each site, so an empty w needs no array of ones.
    p.weights = nweights != 0 ? mxGetPr(w) : nullptr;
    p.n = n;
}

void read_fit_lambda(const mxArray* lambda, FitProblem& p)
{
    require_dense_array(lambda, "lambda");
    const size_t nlambda = mxGetNumberOfElements(lambda);
    if (nlambda > 1 || (nlambda == 1 && (mxGetM(lambda) != 1 || mxGetN(lambda) != 1))) {
        report_error(kLambdaShape);
    }
    const bool gcv = nlambda == 0;
    // An empty lambda has no element to read, so 0 stands in and passes the range test below. NaN
    // and infinity fail that test.
    const double lambda_value = gcv ? 0.0 : mxGetScalar(lambda);
    if (!(lambda_value >= 0.0 && lambda_value <= 1.7976931348623157e308)) {
        report_error(kLambdaRange);
    }
    p.lambda = lambda_value;
    p.gcv = gcv;
}

bool read_fit_periodic(const mxArray* periodic_array)
{
    require_real_scalar(periodic_array, "periodic");
    const double periodic = mxGetScalar(periodic_array);
    if (periodic != 0.0 && periodic != 1.0) {
        report_error(kPeriodic);
    }
    return periodic == 1.0;
}
