// What the fitting engines and their m-files agree on: the status codes of
// a fit and their messages, the layout of the info row, and the bounds the
// fit is judged by. The engines read them here; quvo_fit and the staged
// m-files read them from the engines' facts (quvo_fit_engine with no
// inputs), so each number has this one home.
#pragma once

#include <cstdint>

enum FitStatus : int32_t {
    FIT_OK = 0,
    FIT_SITE_OUTSIDE = 1,       // a site outside the domain, or not finite
    FIT_BAD_SAMPLE = 2,         // a sample not finite
    FIT_BAD_WEIGHT = 3,         // a weight negative or not finite
    FIT_TOO_FEW_SITES = 4,      // fewer sites of positive weight than needed
    FIT_ILL_CONDITIONED = 5,    // condition estimate above kFitConditionBound
    FIT_LINE_UNDETERMINED = 6,  // the part the penalty leaves free is not fixed
    FIT_OVERFLOW = 7,           // the control points are not finite
    FIT_NO_MEMORY = 8,          // a scratch allocation failed
};

constexpr int kFitStatusCount = 9;

// The engines' messages for each status, as their one-output calls end.
constexpr const char* kFitStatusMessages[kFitStatusCount] = {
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

enum FitMethod : int32_t {
    FIT_METHOD_GIVENS = 1,
};

// Largest 1-norm condition estimate of a fit without penalty, and of the
// straight-line part of a penalised open fit, that is accepted; with a
// penalty, the largest change of the control points per change of the
// samples, both relative to their scale.
constexpr double kFitConditionBound = 1e8;

// The trace of the influence matrix is summed row by row, where its two
// banded forms cancel, up to this many unknowns (the sum costs O(npts^2)).
constexpr int64_t kExactTraceColumns = 2000;

// The info row: one double per slot, in this order.
enum FitInfoSlot : int32_t {
    FIT_INFO_STATUS = 0,
    FIT_INFO_LAMBDA,
    FIT_INFO_EDF,
    FIT_INFO_GCV,
    FIT_INFO_WRMS,
    FIT_INFO_METHOD,
    FIT_INFO_DETAIL1,
    FIT_INFO_DETAIL2,
    FIT_INFO_CONDEST,
    FIT_INFO_LENGTH
};

// The facts as name and value, in the order the facts call returns them:
// names joined by single spaces, values in a row beside them.
struct FitFact {
    const char* name;
    double value;
};

constexpr FitFact kFitFacts[] = {
    {"status_ok", FIT_OK},
    {"status_site_outside", FIT_SITE_OUTSIDE},
    {"status_bad_sample", FIT_BAD_SAMPLE},
    {"status_bad_weight", FIT_BAD_WEIGHT},
    {"status_too_few_sites", FIT_TOO_FEW_SITES},
    {"status_ill_conditioned", FIT_ILL_CONDITIONED},
    {"status_line_undetermined", FIT_LINE_UNDETERMINED},
    {"status_overflow", FIT_OVERFLOW},
    {"status_no_memory", FIT_NO_MEMORY},
    {"method_givens", FIT_METHOD_GIVENS},
    {"condition_bound", kFitConditionBound},
    {"exact_trace_columns", static_cast<double>(kExactTraceColumns)},
    {"info_length", FIT_INFO_LENGTH},
    // 1-based slots of the info row, as the m-files index it.
    {"info_status", FIT_INFO_STATUS + 1},
    {"info_lambda", FIT_INFO_LAMBDA + 1},
    {"info_edf", FIT_INFO_EDF + 1},
    {"info_gcv", FIT_INFO_GCV + 1},
    {"info_wrms", FIT_INFO_WRMS + 1},
    {"info_method", FIT_INFO_METHOD + 1},
    {"info_detail1", FIT_INFO_DETAIL1 + 1},
    {"info_detail2", FIT_INFO_DETAIL2 + 1},
    {"info_condest", FIT_INFO_CONDEST + 1},
};

constexpr int kFitFactCount = static_cast<int>(sizeof kFitFacts / sizeof kFitFacts[0]);
