// Least-squares fit of a uniform cubic B-spline to weighted samples, with
// an optional penalty on the integral of |s''|^2, open or closed (periodic),
// with the penalty weight given or chosen by generalised cross-validation.
//
// The sites are reduced interval by interval into 4 x 4 triangles by Givens
// rotations (one pass, in parallel, sites in any order); the triangles and
// the penalty rows are then merged into a banded triangular factor in
// O(npts), so each penalty weight costs O(npts) once the sites are reduced.
#pragma once

#include <cstdint>

// Largest 1-norm condition estimate of a fit without penalty, and of the
// straight-line part of a penalised open fit, that is accepted.
constexpr double kFitConditionBound = 1e8;

// The penalty weight enters as rho = sigma / s, the scale of the penalty
// rows relative to the largest data triangle. Beyond these bounds the fit
// no longer changes in double precision (it differs from the limit by
// about rho^2, resp. 1 / rho^2, relative), so rho is held there.
constexpr double kRhoLow = 1e-30;
constexpr double kRhoHigh = 1e30;

// Below kRhoWeak a given penalty weight whose data leave control points
// undetermined is fitted by refinement (fit_spline.cpp, the fit of a weak
// penalty): the banded factor of data and penalty rows alone is off by
// about eps / rho there. Below kRhoWeakFloor such a fit is held: it
// differs from the limit by about (rho / d)^2 relative, d the weakest
// direction the data fix, which stays below the fit's own rounding of
// eps / d for every fit the condition bound accepts. The automatic choice
// of lambda never goes below kRhoWeak.
constexpr double kRhoWeak = 1e-4;
constexpr double kRhoWeakFloor = 1e-12;

enum FitStatus : int32_t {
    FIT_OK = 0,
    FIT_SITE_OUTSIDE = 1,    // a site outside the domain, or not finite
    FIT_BAD_SAMPLE = 2,      // a sample not finite
    FIT_BAD_WEIGHT = 3,      // a weight negative or not finite
    FIT_TOO_FEW_SITES = 4,   // fewer sites of positive weight than needed
    FIT_ILL_CONDITIONED = 5, // condition estimate above kFitConditionBound
    FIT_LINE_UNDETERMINED = 6,
    FIT_OVERFLOW = 7,        // the control points are not finite
    FIT_NO_MEMORY = 8,
};

enum FitMethod : int32_t {
    FIT_METHOD_GIVENS = 1,
};

struct FitProblem {
    double tmin;
    double tmax;
    int32_t npts;
    int32_t valdim;
    const double* sites;    // n
    const double* values;   // valdim x n, column i the sample at site i
    const double* weights;  // n, or null for all 1
    int32_t n;
    double lambda;          // >= 0; unused with gcv
    bool gcv;
    bool periodic;
    bool want_info;         // compute edf, gcv score and residual
};

struct FitResult {
    int32_t status;
    int32_t method;
    double lambda;      // the weight used (the chosen one with gcv)
    double edf;         // trace of the influence matrix
    double gcv;         // n * RSS / (n - edf)^2
    double wrms;        // sqrt(sum w r^2 / sum w)
    double condest;     // condition estimate behind a refusal (or of the fit)
    int64_t detail1;    // status-specific, see the entry point's help
    int64_t detail2;
};

// Sites of positive weight that a fit needs at least.
int64_t fit_sites_needed(int32_t npts, bool periodic, bool penalised, bool gcv);

// Doubles of scratch a fit takes at most, for the caller's memory check.
double fit_scratch_doubles(const FitProblem& problem);

// The first step of a fit, O(n) and nothing proportional to npts: the
// weights' check and the count of sites of positive weight, so that a
// hopeless call is refused before its result is even created. Gives
// FIT_OK, FIT_BAD_WEIGHT or FIT_TOO_FEW_SITES with its details, and the
// largest weight (1 without weights).
FitResult screen_fit(const FitProblem& problem, double& wmax);

// The fit of a problem that screen_fit accepted, wmax from it: writes
// valdim x npts control points, or NaN everywhere on a refusal.
void fit_spline(const FitProblem& problem, double wmax, double* ctrlpts, FitResult& result);
