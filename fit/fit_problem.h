// The problem a fit is asked to solve and the result it reports, shared by
// the stages of the fit (fit_reduce.h, fit_solve.h) and its driver.
#pragma once

#include <cstdint>

#include "fit/fit_codes.h"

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
    int64_t detail1;    // status-specific, see the engine's help
    int64_t detail2;
};

inline FitResult fit_result(double lambda)
{
    return FitResult{FIT_OK, FIT_METHOD_GIVENS, lambda, 0.0, 0.0, 0.0, 0.0, 0, 0};
}

// The info row of a result (FIT_INFO_LENGTH doubles).
inline void fit_info_row(const FitResult& r, double* info)
{
    info[FIT_INFO_STATUS] = static_cast<double>(r.status);
    info[FIT_INFO_LAMBDA] = r.lambda;
    info[FIT_INFO_EDF] = r.edf;
    info[FIT_INFO_GCV] = r.gcv;
    info[FIT_INFO_WRMS] = r.wrms;
    info[FIT_INFO_METHOD] = static_cast<double>(r.method);
    info[FIT_INFO_DETAIL1] = static_cast<double>(r.detail1);
    info[FIT_INFO_DETAIL2] = static_cast<double>(r.detail2);
    info[FIT_INFO_CONDEST] = r.condest;
}
