// [ctrlpts, info] = quvo_fit_engine(tmin, tmax, npts, t, y, w, lambda,
// periodic): the weighted, penalised least-squares control points of a
// uniform cubic spline, the engine behind quvo_fit. [names, values] =
// quvo_fit_engine(): the facts of fit_codes.h, for the m-files.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/checks.h"
#include "core/mex_entry.h"
#include "core/spline_params.h"
#include "fit/fit_arguments.h"
#include "fit/fit_codes.h"
#include "fit/fit_memory.h"
#include "fit/fit_spline.h"

namespace {

const char* const kInputCount = "Eight input arguments are required.";
const char* const kOutputCount = "One or two output arguments are required.";

// The facts: their names joined by single spaces, as a row of character
// codes (the hosts' arrays here are numeric), and their values.
void put_facts(int nlhs, mxArray* plhs[])
{
    size_t length = 0;
    for (int i = 0; i < kFitFactCount; ++i) {
        length += std::strlen(kFitFacts[i].name) + (i > 0 ? 1 : 0);
    }
    plhs[0] = mxCreateUninitNumericMatrix(1, length, mxDOUBLE_CLASS, mxREAL);
    double* names = mxGetPr(plhs[0]);
    size_t at = 0;
    for (int i = 0; i < kFitFactCount; ++i) {
        if (i > 0) {
            names[at++] = ' ';
        }
        for (const char* c = kFitFacts[i].name; *c != '\0'; ++c) {
            names[at++] = static_cast<unsigned char>(*c);
        }
    }
    if (nlhs == 2) {
        plhs[1] = mxCreateUninitNumericMatrix(1, kFitFactCount, mxDOUBLE_CLASS, mxREAL);
        double* values = mxGetPr(plhs[1]);
        for (int i = 0; i < kFitFactCount; ++i) {
            values[i] = kFitFacts[i].value;
        }
    }
}

}  // namespace

QUVO_MEX_ENTRY mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    keep_module_loaded();
    if (nrhs != 8 && nrhs != 0) {
        report_error(kInputCount);
    }
    if (nlhs < 1 || nlhs > 2) {
        report_error(kOutputCount);
    }
    if (nrhs == 0) {
        put_facts(nlhs, plhs);
        return;
    }
    // The arguments in their order, so that the first bad one is named.
    FitProblem problem;
    read_fit_grid(prhs[0], prhs[1], prhs[2], problem);
    read_fit_samples(prhs[3], prhs[4], prhs[5], problem);
    read_fit_lambda(prhs[6], problem);
    problem.periodic = read_fit_periodic(prhs[7]);
    problem.want_info = nlhs == 2;
    const int32_t valdim = problem.valdim;
    const int32_t npts = problem.npts;

    // Bad weights and too few sites are known from an O(n) scan: refused
    // then, the control points are an empty matrix, not valdim x npts NaN.
    double wmax = 1.0;
    FitResult result = screen_fit(problem, wmax);
    const bool passed = result.status == FIT_OK;
    if (passed) {
        // Result, info and the kernel's scratch.
        require_memory(8.0 * (static_cast<double>(valdim) * npts + FIT_INFO_LENGTH +
                              fit_scratch_doubles(problem)));
    } else if (nlhs == 1) {
        report_error(kFitStatusMessages[result.status]);
    }
    plhs[0] = passed ? mxCreateUninitNumericMatrix(static_cast<size_t>(valdim), static_cast<size_t>(npts),
                                                   mxDOUBLE_CLASS, mxREAL)
                     : mxCreateDoubleMatrix(0, 0, mxREAL);
    double* info = nullptr;
    if (nlhs == 2) {
        plhs[1] = mxCreateDoubleMatrix(1, FIT_INFO_LENGTH, mxREAL);
        info = mxGetPr(plhs[1]);
    }
    if (passed) {
        // The fit's scratch lives in this scope only: the reports below
        // leave by the host's long jump.
        FitMemory memory(fit_scratch_doubles(problem));
        fit_spline(problem, wmax, memory, mxGetPr(plhs[0]), result);
    }

    if (result.status == FIT_NO_MEMORY) {
        report_no_memory();
    }
    if (info == nullptr) {
        if (result.status != FIT_OK) {
            report_error(kFitStatusMessages[result.status]);
        }
        return;
    }
    fit_info_row(result, info);
}
