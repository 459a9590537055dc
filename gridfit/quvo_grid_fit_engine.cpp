// [N, b, status, E] = quvo_grid_fit_engine(sp, X, y, w): the normal
// equations N = B'WB and b = B'WY of the least-squares fit of a
// tensor-product spline to weighted scattered samples, B the grid
// collocation matrix at the points, without forming B, and the thin-plate
// energy matrix E on N's pattern. Besides, the two steps of the solve the
// host does slowly: A = quvo_grid_fit_engine(N, E, lambda), N + lambda E
// on their shared pattern, and x = quvo_grid_fit_engine(R, b), the
// solution of R'R x = b for the factor chol returns. The engine behind
// quvo_grid_fit.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/checks.h"
#include "core/grid_checks.h"
#include "core/mex_entry.h"
#include "gridfit/factor_solve.h"
#include "gridfit/grid_normal.h"

namespace {

// Three tasks share one entry point, and mexFunction tells them apart by the number of inputs
// alone. Each task checks its arguments, asks require_grid_memory for the total it needs, and then
// creates its outputs, so a refused call has allocated none. Four inputs build N and b, and
// optionally a status row and E. Three inputs combine such an N and E for one lambda, and two
// solve with a triangular factor. An error report does not return, so code after a check may rely
// on it.
const char* const kInputCount = "Two, three or four input arguments are required.";
const char* const kOneOutput = "One output argument is required.";
const char* const kSparseInput = "Value %s must be a real double sparse square matrix.";
const char* const kSamePattern = "Values N and E must have the same size and pattern.";
const char* const kLambda = "Value lambda must be a finite real number of at least 0.";
const char* const kFactorUpper = "The factor must be upper triangular with a finite nonzero diagonal.";
const char* const kRightSides = "The right-hand sides must be a full real double matrix of %d rows.";
const char* const kOutputCount = "Two to four output arguments are required.";
const char* const kFewPoints = "Value npts must be at least 4 on every axis.";
const char* const kBadDomain =
    "The spline definition domain must have tmin < tmax and a finite width tmax - tmin.";
const char* const kSamples = "The samples must be a full real double matrix of size (%d x %d).";
const char* const kWeights = "The weights must be [] or a full real double array of %d elements.";
const char* const kTooLarge = "The normal equations are too large: at most 2^31 - 1 control points.";
const char* const kValdim = "Value valdim must be at least 1.";

// The refusals of the data, indexed by the status.
const char* const kStatusMessages[] = {
    "",
    "A point was outside of the spline definition domain.",
    "The samples must be finite.",
    "The weights must be finite and at least 0.",
};
// Status code, 1-based number of the first point it names, and count of points with positive
// weight.
constexpr int kStatusLength = 3;

// Tests class and storage only. Shape and finiteness are left to the callers.
bool is_full_real_double(const mxArray* a)
{
    return mxIsDouble(a) && !mxIsComplex(a) && !mxIsSparse(a);
}

// Formats with a single %d also come through here: snprintf ignores surplus arguments, so those
// callers pass 0 for b.
[[noreturn]] void report_counts(const char* format, int a, int b)
{
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, format, a, b);
    report_error(buffer);
}

void require_sparse_square(const mxArray* a, const char* name)
{
    if (!mxIsDouble(a) || mxIsComplex(a) || !mxIsSparse(a) || mxGetM(a) != mxGetN(a)) {
        char buffer[128];
        std::snprintf(buffer, sizeof buffer, kSparseInput, name);
        report_error(buffer);
    }
    // This bound also lets solve_with_factor narrow n to int for its message without loss.
    if (mxGetN(a) > static_cast<size_t>(INT32_MAX)) {
        report_error(kTooLarge);
    }
}

// The cast requires mwIndex to be 64 bits wide, as do the memcpy sizes in add_energy.
const uint64_t* rows_of(const mxArray* a) { return reinterpret_cast<const uint64_t*>(mxGetIr(a)); }
const uint64_t* colstart_of(const mxArray* a) { return reinterpret_cast<const uint64_t*>(mxGetJc(a)); }

// A = N + lambda E entry by entry, the product rounded before the sum, as
// the host forms it; the host's own sum merges the two patterns, several
// times slower, on every lambda the smoothing choice tries.
void add_energy(int nlhs, mxArray* plhs[], const mxArray* prhs[])
{
    const mxArray* N = prhs[0];
    const mxArray* E = prhs[1];
    require_sparse_square(N, "N");
    require_sparse_square(E, "E");
    const size_t n = mxGetN(N);
    // Sizes are compared first so that the loop never reads past the end of E's column starts.
    // Starts {0,2,3} against {0,1,3} stop at j = 1; entries is then 0 and the row comparison is
    // skipped.
    bool same = mxGetN(E) == n;
    const uint64_t* cn = colstart_of(N);
    const uint64_t* ce = colstart_of(E);
    for (size_t j = 0; same && j <= n; ++j) {
        same = cn[j] == ce[j];
    }
    const size_t entries = same ? cn[n] : 0;
    same = same && std::memcmp(rows_of(N), rows_of(E), entries * sizeof(uint64_t)) == 0;
    if (!same) {
        report_error(kSamePattern);
    }
    const mxArray* l = prhs[2];
    // The order matters: mxGetScalar is reached only once exactly one real element is known to
    // exist.
    if (!is_full_real_double(l) || mxGetNumberOfElements(l) != 1 || !std::isfinite(mxGetScalar(l)) ||
        !(mxGetScalar(l) >= 0.0)) {
        report_error(kLambda);
    }
    if (nlhs > 1) {
        report_error(kOneOutput);
    }
    const double lambda = mxGetScalar(l);
    // Each entry takes 8 bytes of value and 8 of row index, and each of the n + 1 column starts
    // takes 8: n = 3 with 7 entries needs 112 + 32 = 144 bytes.
    require_grid_memory(16.0 * static_cast<double>(entries) + 8.0 * (static_cast<double>(n) + 1));
    // An empty pattern still gets room for one entry; its column starts, copied below, say that
    // none is used.
    plhs[0] = mxCreateSparse(n, n, entries > 0 ? entries : 1, mxREAL);
    std::memcpy(mxGetJc(plhs[0]), mxGetJc(N), (n + 1) * sizeof(uint64_t));
    if (entries > 0) {
        std::memcpy(mxGetIr(plhs[0]), mxGetIr(N), entries * sizeof(uint64_t));
    }
    const double* a = mxGetPr(N);
    const double* e = mxGetPr(E);
    double* out = mxGetPr(plhs[0]);
    // A sum that comes out zero stays stored, so the result has N's pattern for every lambda, 0
    // included.
    for (size_t i = 0; i < entries; ++i) {
        out[i] = a[i] + lambda * e[i];
    }
}

// x = R \ (R' \ b).
void solve_with_factor(int nlhs, mxArray* plhs[], const mxArray* prhs[])
{
    const mxArray* r = prhs[0];
    require_sparse_square(r, "R");
    const size_t n = mxGetN(r);
    const double* values = mxGetPr(r);
    if (!factor_is_upper(static_cast<int64_t>(n), values, rows_of(r), colstart_of(r))) {
        report_error(kFactorUpper);
    }
    const mxArray* b = prhs[1];
    // mxGetN multiplies all dimensions after the first, so without the dimension test a 3-D array
    // would pass as a wide matrix.
    if (!is_full_real_double(b) || mxGetNumberOfDimensions(b) != 2 || mxGetM(b) != n) {
        report_counts(kRightSides, static_cast<int>(n), 0);
    }
    if (nlhs > 1) {
        report_error(kOneOutput);
    }
    const size_t k = mxGetN(b);
    // The output takes 8 n k bytes of this and the rest is headroom: n = 1000 and k = 2 ask for
    // 96000 bytes, 16000 of them for x.
    require_grid_memory(16.0 * static_cast<double>(n) * (static_cast<double>(k) + 4.0));
    const mwSize dims[2] = {static_cast<mwSize>(n), static_cast<mwSize>(k)};
    plhs[0] = mxCreateUninitNumericArray(2, dims, mxDOUBLE_CLASS, mxREAL);
    if (n > 0 && k > 0) {
        // factor_solve works in place, so b is copied first and the caller's array stays
        // unchanged. The copy also fills the whole uninitialized output.
        std::memcpy(mxGetPr(plhs[0]), mxGetPr(b), n * k * sizeof(double));
    }
    if (!factor_solve(static_cast<int64_t>(n), values, rows_of(r), colstart_of(r), mxGetPr(plhs[0]),
                      static_cast<int64_t>(k))) {
        report_no_memory();
    }
}

}  // namespace

QUVO_MEX_ENTRY mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    keep_module_loaded();
    if (nrhs == 2) {
        solve_with_factor(nlhs, plhs, prhs);
        return;
    }
    if (nrhs == 3) {
        add_energy(nlhs, plhs, prhs);
        return;
    }
    if (nrhs != 4) {
        report_error(kInputCount);
    }
    GridParams g;
    read_grid_struct(prhs[0], g);
    require_grid_npts_not_negative(g);
    for (int32_t j = 0; j < g.dims; ++j) {
        if (g.npts[j] < 4) {
            report_error(kFewPoints);
        }
    }
    if (!grid_bounds_valid(g)) {
        report_error(kBadDomain);
    }
    if (g.valdim < 1) {
        report_error(kValdim);
    }
    GridPoints p;
    // The points come before the samples and weights because p.m sets the size both must have.
    read_grid_points(prhs[1], g, false, p);
    const mxArray* y = prhs[2];
    if (!is_full_real_double(y) || mxGetNumberOfDimensions(y) != 2 ||
        static_cast<int64_t>(mxGetM(y)) != g.valdim || static_cast<int64_t>(mxGetN(y)) != p.m) {
        report_counts(kSamples, static_cast<int>(g.valdim), static_cast<int>(p.m));
    }
    const mxArray* w = prhs[3];
    // Only an empty double array means no weights. An empty array of another class falls through
    // to the next test and is refused there.
    const bool no_weights = mxGetNumberOfElements(w) == 0 && mxIsDouble(w);
    if (!no_weights && (!is_full_real_double(w) || static_cast<int64_t>(mxGetNumberOfElements(w)) != p.m)) {
        report_counts(kWeights, static_cast<int>(p.m), 0);
    }
    if (nlhs < 2 || nlhs > 4) {
        report_error(kOutputCount);
    }
    // Counted as a double so that the product cannot wrap before the comparison: three axes of
    // 2000 points give 8e9, which is refused.
    const double ctrl = grid_ctrl_count_double(g);
    if (ctrl > 2147483647.0) {
        report_error(kTooLarge);
    }
    // One axis of 5 control points has 23 entries: all 25 pairs but the two that lie 4 apart.
    const double entries = grid_normal_entries(g);
    // E is as large as N, and is counted only if the caller asks for it.
    const double energy = nlhs == 4 ? 16.0 * entries + 8.0 * (ctrl + 1) : 0.0;
    require_grid_memory(16.0 * entries + 8.0 * (ctrl + 1) + 8.0 * ctrl * g.valdim + energy +
                        grid_normal_scratch_bytes(g, p.m));

    const mwSize n = static_cast<mwSize>(ctrl);
    plhs[0] = mxCreateSparse(n, n, static_cast<mwSize>(entries), mxREAL);
    plhs[1] = mxCreateDoubleMatrix(n, static_cast<mwSize>(g.valdim), mxREAL);
    GridNormalProblem problem{g, p.coords, p.m, mxGetPr(y), no_weights ? nullptr : mxGetPr(w)};
    const GridNormalResult r = grid_normal_equations(
        problem, mxGetPr(plhs[0]), reinterpret_cast<uint64_t*>(mxGetIr(plhs[0])),
        reinterpret_cast<uint64_t*>(mxGetJc(plhs[0])), mxGetPr(plhs[1]));
    if (r.status == GRID_NORMAL_NO_MEMORY) {
        report_no_memory();
    }
    if (r.status == GRID_NORMAL_BAD_DOMAIN) {
        report_error(kBadDomain);  // refused above already
    }
    if (r.status != GRID_NORMAL_OK) {
        // An empty matrix: the kernel wrote nothing.
        mwIndex* jc = mxGetJc(plhs[0]);
        // All n + 1 starts are set, the last being the total count, so that every column reads as
        // empty.
        for (mwSize c = 0; c <= n; ++c) {
            jc[c] = 0;
        }
    }
    // The message table ends at status 3, so the two higher codes must be dealt with before this
    // lookup. With three or more outputs the caller gets the status instead of an error.
    if (r.status != GRID_NORMAL_OK && nlhs < 3) {
        report_error(kStatusMessages[r.status]);
    }
    if (nlhs >= 3) {
        plhs[2] = mxCreateDoubleMatrix(1, kStatusLength, mxREAL);
        double* s = mxGetPr(plhs[2]);
        s[0] = r.status;
        s[1] = static_cast<double>(r.first + 1);
        s[2] = static_cast<double>(r.positive);
    }
    // E depends on the grid alone, so it is formed even when the data were refused. N is then
    // empty, and add_energy would reject the pair for differing patterns.
    if (nlhs == 4) {
        plhs[3] = mxCreateSparse(n, n, static_cast<mwSize>(entries), mxREAL);
        const int32_t e = grid_energy_matrix(g, mxGetPr(plhs[3]), reinterpret_cast<uint64_t*>(mxGetIr(plhs[3])),
                                             reinterpret_cast<uint64_t*>(mxGetJc(plhs[3])));
        if (e == GRID_NORMAL_NO_MEMORY) {
            report_no_memory();
        }
    }
}
