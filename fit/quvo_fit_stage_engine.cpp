// The engine behind quvo_fit_reduce, quvo_fit_merge and quvo_fit_solve: a
// fit in its stages, with the reduced state of any number of sites held as
// a plain structure of doubles between them.
//   [grid, count, wsum, rss, triangles, rhs, info] =
//       quvo_fit_stage_engine(1, tmin, tmax, npts, t, y, w, periodic)
//   [grid, count, wsum, rss, triangles, rhs] = quvo_fit_stage_engine(2, S1, S2, ...)
//   [ctrlpts, info] = quvo_fit_stage_engine(3, S, lambda)
// grid = [tmin tmax npts valdim periodic wmax shift]; the m-files make the
// state structure of it and the arrays, and read it back field by field.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/checks.h"
#include "core/mex_entry.h"
#include "core/spline_params.h"
#include "fit/fit_arguments.h"
#include "fit/fit_codes.h"
#include "fit/fit_memory.h"
#include "fit/fit_reduce.h"
#include "fit/fit_spline.h"

namespace {

const char* const kStage = "Value stage must be 1 (reduce), 2 (merge) or 3 (solve).";
const char* const kReduceInputs = "Stage 1 (reduce) takes eight input arguments.";
const char* const kReduceOutputs = "Stage 1 (reduce) gives six or seven output arguments.";
const char* const kMergeOutputs = "Stage 2 (merge) gives six output arguments.";
const char* const kSolveInputs = "Stage 3 (solve) takes three input arguments.";
const char* const kSolveOutputs = "Stage 3 (solve) gives one or two output arguments.";
const char* const kStateShape =
    "A state must be a 1 x 1 structure with the fields of quvo_fit_reduce, or [].";
const char* const kStateGrid =
    "A state's grid is not valid: finite tmin < tmax, whole npts >= 4 and valdim >= 1, periodic 0 or 1.";
const char* const kStateSizes = "A state's arrays do not match its grid in size.";
const char* const kStateValues = "A state holds values that no reduction gives.";
const char* const kStateMismatch =
    "The states belong to different grids: tmin, tmax, npts, valdim and periodic must agree.";
const char* const kSolveEmpty = "There is no state to solve.";

constexpr int kGridLength = 7;

enum Stage { kReduce = 1, kMerge = 2, kSolve = 3 };

// A state as the host holds it: the grid and the five arrays, read only.
struct StateArrays {
    FitState grid;  // records unset
    const double* count;
    const double* wsum;
    const double* rss;
    const double* triangles;
    const double* rhs;
    bool empty;  // no site in it (or [])
};

bool is_whole(double v, double lo, double hi) { return v >= lo && v <= hi && v == std::floor(v); }

// A field that must be a dense real double array, with its size against
// rows x cols; null when the field is missing or of another kind.
const double* field_array(const mxArray* s, const char* name, size_t rows, size_t cols, bool& sized)
{
    const mxArray* f = mxGetField(s, 0, name);
    if (f == nullptr || !mxIsDouble(f) || mxIsComplex(f) || mxIsSparse(f)) {
        return nullptr;
    }
    sized = sized && mxGetM(f) == rows && mxGetN(f) == cols && mxGetNumberOfDimensions(f) == 2;
    return mxGetPr(f);
}

// A real double scalar field; false when it is missing or not one.
bool field_scalar(const mxArray* s, const char* name, double& value)
{
    const mxArray* f = mxGetField(s, 0, name);
    if (f == nullptr || !mxIsDouble(f) || mxIsComplex(f) || mxIsSparse(f) || mxGetM(f) != 1 ||
        mxGetN(f) != 1) {
        return false;
    }
    value = mxGetScalar(f);
    return true;
}

// Reads and checks a state: its grid as quvo_fit_reduce's arguments are
// checked, its arrays' sizes against the grid, and their values as a
// reduction leaves them (finite; counts whole and >= 0; sums >= 0; an
// interval without sites holds zeros). Gives the message of what is wrong,
// or null; a [] reads as npts 0.
const char* check_state(const mxArray* s, StateArrays& a)
{
    a = StateArrays{};
    if (mxIsDouble(s) && !mxIsSparse(s) && mxGetNumberOfElements(s) == 0) {
        a.empty = true;
        return nullptr;
    }
    if (!mxIsStruct(s) || mxGetNumberOfElements(s) != 1) {
        return kStateShape;
    }
    FitState& g = a.grid;
    double npts = 0.0;
    double valdim = 0.0;
    double periodic = 0.0;
    double wmax = 0.0;
    double shift = 0.0;
    if (!(field_scalar(s, "tmin", g.tmin) && field_scalar(s, "tmax", g.tmax) &&
          field_scalar(s, "npts", npts) && field_scalar(s, "valdim", valdim) &&
          field_scalar(s, "periodic", periodic) && field_scalar(s, "wmax", wmax) &&
          field_scalar(s, "shift", shift))) {
        return kStateGrid;
    }
    if (!(std::isfinite(g.tmin) && std::isfinite(g.tmax) && g.tmin < g.tmax &&
          std::isfinite(g.tmax - g.tmin) && is_whole(npts, 4.0, 2147483647.0) &&
          is_whole(valdim, 1.0, 2147483647.0) && (periodic == 0.0 || periodic == 1.0) &&
          wmax >= 0.0 && wmax <= 1.7976931348623157e308 && is_whole(shift, -2000.0, 2000.0))) {
        return kStateGrid;
    }
    g.npts = static_cast<int32_t>(npts);
    g.valdim = static_cast<int32_t>(valdim);
    if (!(knot_spacing(g.tmin, g.tmax, g.npts) >= 2.2250738585072014e-308)) {
        g.npts = 0;
        return kStateGrid;
    }
    g.periodic = periodic == 1.0;
    g.wmax = wmax;
    g.shift = static_cast<int32_t>(shift);
    g.records = nullptr;
    const size_t m = static_cast<size_t>(interval_count(g.npts));
    const size_t nz = 4 * static_cast<size_t>(g.valdim);
    bool sized = true;
    a.count = field_array(s, "count", 1, m, sized);
    a.wsum = field_array(s, "wsum", 1, m, sized);
    a.rss = field_array(s, "rss", 1, m, sized);
    a.triangles = field_array(s, "triangles", record_layout::kTriangle, m, sized);
    a.rhs = field_array(s, "rhs", nz, m, sized);
    if (!a.count || !a.wsum || !a.rss || !a.triangles || !a.rhs) {
        return kStateShape;
    }
    if (!sized) {
        return kStateSizes;
    }
    double sites = 0.0;
    bool good = true;
    for (size_t k = 0; k < m && good; ++k) {
        const double c = a.count[k];
        good = is_whole(c, 0.0, 9007199254740992.0) && a.wsum[k] >= 0.0 && a.wsum[k] <= 1.7976931348623157e308 &&
               a.rss[k] >= 0.0 && a.rss[k] <= 1.7976931348623157e308;
        bool zero = a.wsum[k] == 0.0 && a.rss[k] == 0.0;
        for (int e = 0; e < record_layout::kTriangle; ++e) {
            const double v = a.triangles[k * record_layout::kTriangle + e];
            good = good && std::isfinite(v);
            zero = zero && v == 0.0;
        }
        for (size_t e = 0; e < nz; ++e) {
            const double v = a.rhs[k * nz + e];
            good = good && std::isfinite(v);
            zero = zero && v == 0.0;
        }
        good = good && (c > 0.0 || zero);
        sites += c;
    }
    // Sites of positive weight came with a largest weight.
    if (!good || (sites > 0.0 && !(wmax > 0.0))) {
        return kStateValues;
    }
    a.empty = sites == 0.0;
    return nullptr;
}

StateArrays read_state(const mxArray* s)
{
    StateArrays a;
    const char* fault = check_state(s, a);
    if (fault != nullptr) {
        report_error(fault);
    }
    return a;
}

bool same_grid(const FitState& a, const FitState& b)
{
    return a.tmin == b.tmin && a.tmax == b.tmax && a.npts == b.npts && a.valdim == b.valdim &&
           a.periodic == b.periodic;
}

double record_doubles(int32_t npts, int32_t valdim)
{
    return static_cast<double>(interval_count(npts)) * static_cast<double>(record_stride(valdim));
}

// Records in host memory, which the host releases however the call ends:
// they outlive the kernel's scratch, and the outputs are made from them
// once no object with a destructor is alive.
double* host_records(int32_t npts, int32_t valdim, bool zeroed)
{
    const size_t size = static_cast<size_t>(record_doubles(npts, valdim));
    double* records = static_cast<double*>(mxMalloc(size * sizeof(double)));
    if (zeroed) {
        std::fill(records, records + size, 0.0);
    }
    return records;
}

void unpack(const StateArrays& a, double* records)
{
    unpack_records(interval_count(a.grid.npts), a.grid.valdim, a.count, a.wsum, a.rss, a.triangles,
                   a.rhs, records);
}

// The outputs of a state: the grid row and the five arrays.
void put_state(mxArray* plhs[], const FitState& g, const double* records)
{
    const size_t m = static_cast<size_t>(interval_count(g.npts));
    const size_t nz = 4 * static_cast<size_t>(g.valdim);
    plhs[0] = mxCreateUninitNumericMatrix(1, kGridLength, mxDOUBLE_CLASS, mxREAL);
    double* grid = mxGetPr(plhs[0]);
    grid[0] = g.tmin;
    grid[1] = g.tmax;
    grid[2] = g.npts;
    grid[3] = g.valdim;
    grid[4] = g.periodic ? 1.0 : 0.0;
    grid[5] = g.wmax;
    grid[6] = g.shift;
    plhs[1] = mxCreateUninitNumericMatrix(1, m, mxDOUBLE_CLASS, mxREAL);
    plhs[2] = mxCreateUninitNumericMatrix(1, m, mxDOUBLE_CLASS, mxREAL);
    plhs[3] = mxCreateUninitNumericMatrix(1, m, mxDOUBLE_CLASS, mxREAL);
    plhs[4] = mxCreateUninitNumericMatrix(record_layout::kTriangle, m, mxDOUBLE_CLASS, mxREAL);
    plhs[5] = mxCreateUninitNumericMatrix(nz, m, mxDOUBLE_CLASS, mxREAL);
    pack_records(records, static_cast<int64_t>(m), g.valdim, mxGetPr(plhs[1]), mxGetPr(plhs[2]),
                 mxGetPr(plhs[3]), mxGetPr(plhs[4]), mxGetPr(plhs[5]));
}

void put_empty(int count, mxArray* plhs[])
{
    for (int i = 0; i < count; ++i) {
        plhs[i] = mxCreateDoubleMatrix(0, 0, mxREAL);
    }
}

void reduce(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if (nrhs != 8) {
        report_error(kReduceInputs);
    }
    if (nlhs != 6 && nlhs != 7) {
        report_error(kReduceOutputs);
    }
    FitProblem p{};
    read_fit_grid(prhs[1], prhs[2], prhs[3], p);
    read_fit_samples(prhs[4], prhs[5], prhs[6], p);
    p.periodic = read_fit_periodic(prhs[7]);
    FitResult result = fit_result(0.0);
    double wmax = 1.0;
    if (p.weights != nullptr) {
        const WeightScan ws = scan_weights(p.weights, p.n);
        if (ws.first_bad < p.n) {
            result.status = FIT_BAD_WEIGHT;
            result.detail1 = ws.first_bad + 1;
        }
        wmax = ws.max;
    }
    const double records_size = record_doubles(p.npts, p.valdim);
    const double scratch = reduce_scratch_doubles(p);
    double* records = nullptr;
    int32_t shift = 0;
    if (result.status == FIT_OK) {
        // The records, the reduction's scratch and the state's arrays.
        require_memory(8.0 * (2.0 * records_size + scratch + kGridLength));
        records = host_records(p.npts, p.valdim, true);
        // The reduction's scratch lives in this scope only.
        FitMemory memory(scratch);
        reduce_samples(p, wmax, memory, records, shift, result);
    }
    if (result.status != FIT_OK && records != nullptr) {
        mxFree(records);  // a refusal holds no host memory
    }
    if (result.status == FIT_NO_MEMORY) {
        report_no_memory();
    }
    if (result.status == FIT_OK) {
        put_state(plhs, FitState{p.tmin, p.tmax, p.npts, p.valdim, p.periodic, wmax, shift, records},
                  records);
        mxFree(records);
    } else if (nlhs == 6) {
        report_error(kFitStatusMessages[result.status]);
    } else {
        put_empty(6, plhs);
    }
    if (nlhs == 7) {
        plhs[6] = mxCreateDoubleMatrix(1, FIT_INFO_LENGTH, mxREAL);
        fit_info_row(result, mxGetPr(plhs[6]));
    }
}

void merge(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if (nlhs != 6) {
        report_error(kMergeOutputs);
    }
    // Every state is checked, and against the first, before any work; the
    // states read are kept in host memory, which the host releases however
    // the call ends.
    StateArrays* states = static_cast<StateArrays*>(mxMalloc(sizeof(StateArrays) * (nrhs > 1 ? nrhs - 1 : 1)));
    int count = 0;
    int first_full = -1;
    for (int i = 1; i < nrhs; ++i) {
        StateArrays a;
        const char* fault = check_state(prhs[i], a);
        if (fault == nullptr && a.grid.npts == 0) {
            continue;  // []
        }
        if (fault == nullptr && count > 0 && !same_grid(states[0].grid, a.grid)) {
            fault = kStateMismatch;
        }
        if (fault != nullptr) {
            mxFree(states);  // a refusal holds no host memory
            report_error(fault);
        }
        if (first_full < 0 && !a.empty) {
            first_full = count;
        }
        states[count++] = a;
    }
    if (count == 0) {
        mxFree(states);
        put_empty(6, plhs);
        return;
    }
    const FitState& grid = states[0].grid;
    require_memory(8.0 * (2.0 * record_doubles(grid.npts, grid.valdim) + merge_scratch_doubles(grid.valdim) +
                          kGridLength));
    double* records = host_records(grid.npts, grid.valdim, false);
    double* row = static_cast<double*>(mxMalloc(sizeof(double) * merge_scratch_doubles(grid.valdim)));
    // Without sites anywhere, the first state as it is; else the first
    // with sites, and the others with sites rotated into it in their order.
    const StateArrays& a = states[first_full >= 0 ? first_full : 0];
    unpack(a, records);
    FitState into = a.grid;
    into.records = records;
    for (int i = first_full + 1; first_full >= 0 && i < count; ++i) {
        const StateArrays& b = states[i];
        if (!b.empty) {
            merge_packed_state(into, b.grid.wmax, b.grid.shift, b.count, b.wsum, b.rss, b.triangles, b.rhs,
                               row);
        }
    }
    mxFree(row);
    mxFree(states);
    put_state(plhs, into, records);
    mxFree(records);
}

void solve(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if (nrhs != 3) {
        report_error(kSolveInputs);
    }
    if (nlhs < 1 || nlhs > 2) {
        report_error(kSolveOutputs);
    }
    const StateArrays a = read_state(prhs[1]);
    if (a.grid.npts == 0) {
        report_error(kSolveEmpty);
    }
    FitProblem p{};
    read_fit_lambda(prhs[2], p);
    const FitState& g = a.grid;
    const FitSolve how{p.lambda, p.gcv, nlhs == 2};
    FitResult result = fit_result(p.lambda);
    double sites = 0.0;
    for (int64_t k = 0; k < interval_count(g.npts); ++k) {
        sites += a.count[k];
    }
    const int64_t needed = fit_sites_needed(g.npts, g.periodic, p.lambda > 0.0, p.gcv);
    if (sites < static_cast<double>(needed)) {
        result.status = FIT_TOO_FEW_SITES;
        result.detail1 = static_cast<int64_t>(sites);
        result.detail2 = needed;
    }
    const double records_size = record_doubles(g.npts, g.valdim);
    const double scratch = records_size + solve_scratch_doubles(g.npts, g.valdim, g.periodic, how);
    const bool passed = result.status == FIT_OK;
    if (passed) {
        require_memory(8.0 * (scratch + static_cast<double>(g.valdim) * g.npts + FIT_INFO_LENGTH));
    } else if (nlhs == 1) {
        report_error(kFitStatusMessages[result.status]);
    }
    plhs[0] = passed ? mxCreateUninitNumericMatrix(static_cast<size_t>(g.valdim), static_cast<size_t>(g.npts),
                                                   mxDOUBLE_CLASS, mxREAL)
                     : mxCreateDoubleMatrix(0, 0, mxREAL);
    if (passed) {
        // Scratch of this scope only: the reports below leave by the
        // host's long jump.
        FitMemory memory(scratch);
        double* records = memory.take(static_cast<int64_t>(records_size));
        if (records == nullptr) {
            result.status = FIT_NO_MEMORY;
        } else {
            unpack(a, records);
            FitState state = g;
            state.records = records;
            normalise_state(state);
            solve_state(state, how, memory, mxGetPr(plhs[0]), result);
        }
    }
    if (result.status == FIT_NO_MEMORY) {
        report_no_memory();
    }
    if (nlhs == 1) {
        if (result.status != FIT_OK) {
            report_error(kFitStatusMessages[result.status]);
        }
        return;
    }
    plhs[1] = mxCreateDoubleMatrix(1, FIT_INFO_LENGTH, mxREAL);
    fit_info_row(result, mxGetPr(plhs[1]));
}

}  // namespace

QUVO_MEX_ENTRY mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    keep_module_loaded();
    if (nrhs < 1) {
        report_error(kStage);
    }
    require_real_scalar(prhs[0], "stage");
    const double stage = mxGetScalar(prhs[0]);
    if (stage == kReduce) {
        reduce(nlhs, plhs, nrhs, prhs);
    } else if (stage == kMerge) {
        merge(nlhs, plhs, nrhs, prhs);
    } else if (stage == kSolve) {
        solve(nlhs, plhs, nrhs, prhs);
    } else {
        report_error(kStage);
    }
}
