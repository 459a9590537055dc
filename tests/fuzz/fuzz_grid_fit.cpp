// libFuzzer harness of quvo_grid_fit_engine, linked with the module's own
// sources; the arguments come from the grid modules' grammar
// (fuzz_grid_input.h: structure, points, samples after the points as the
// adjoint's residuals, weights). Besides the checks every call gets
// (fuzz_call.h), an accepted call must return the normal equations of its
// data: N exactly symmetric with the stored pattern of all pairs of control
// points within 3 on every axis, N and b equal to B'WB and B'WY summed in
// long double from the 1-D locator and basis of the module's own core (to
// a rounding bound); a refusal through the status must name the first
// point that holds what it says, and leave N and b zero. Inputs that start
// with a byte of at least kStepsBelow call the solve's two steps instead
// (decode_steps): N + lambda E must be the host's sum bit for bit, and a
// solve with a factor must satisfy R'R x = b to its rounding bound, each
// column with the bits it has alone; each refused exactly when its
// arguments break the stated rule.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/basis.h"
#include "core/locate.h"
#include "fuzz_call.h"
#include "fuzz_grid_input.h"
#include "mex.h"

using namespace quvo_fuzz;

namespace {

const GridModuleShape kShape{{GridRole::Spline, GridRole::Points, GridRole::Residuals, GridRole::Weights}, 4};
const char* const kInputCount = "Two, three or four input arguments are required.";
const char* const kFactorUpper = "The factor must be upper triangular with a finite nonzero diagonal.";
const char* const kSamePattern = "Values N and E must have the same size and pattern.";
const char* const kLambda = "Value lambda must be a finite real number of at least 0.";
const char* const kOneOutput = "One output argument is required.";
constexpr uint8_t kStepsBelow = 240;
const char* const kOutside = "A point was outside of the spline definition domain.";
const char* const kBadSample = "The samples must be finite.";
const char* const kBadWeight = "The weights must be finite and at least 0.";

KnownMessages fit_messages()
{
    KnownMessages known = spline_struct_messages();
    known.push_back({kInputCount, Stage::Check});
    known.push_back({"Two to four output arguments are required.", Stage::Check});
    known.push_back({"Value npts must be at least 4 on every axis.", Stage::Check});
    known.push_back({"Value npts must not be negative.", Stage::Check});
    known.push_back({"Value valdim must be at least 1.", Stage::Check});
    known.push_back({"The spline definition domain must have tmin < tmax and a finite width tmax - tmin.",
                     Stage::Check});
    known.push_back({"The normal equations are too large: at most 2^31 - 1 control points.", Stage::Check});
    // Before the outputs (the memory check) or after them (the kernel's
    // own scratch).
    known.push_back({"Not enough memory for this call.", Stage::AfterOutputs});
    known.push_back({"Too many points: at most 2147483647 are supported.", Stage::Check});
    known.push_back({kOutside, Stage::AfterOutputs});
    known.push_back({kBadSample, Stage::AfterOutputs});
    known.push_back({kBadWeight, Stage::AfterOutputs});
    add_named(known, "Value %s must be a real row of 1 to 4 numbers.", {"tmin"});
    add_named(known, "Value %s must be a real row of as many numbers as tmin.", {"tmax", "npts"});
    add_named(known, "Value %s must not be sparse.", {"tmin", "tmax", "npts", "X"});
    add_named(known, "Value %s must be a real double sparse square matrix.", {"N", "E", "R"});
    known.push_back({kFactorUpper, Stage::Check});
    known.push_back({kSamePattern, Stage::Check});
    known.push_back({kLambda, Stage::Check});
    known.push_back({kOneOutput, Stage::Check});
    for (int d = 0; d <= 4; ++d) {
        char text[160];
        std::snprintf(text, sizeof text, "The points must be a real matrix of %d rows (one point per column).", d);
        known.push_back({text, Stage::Check});
    }
    return known;
}

struct Grid {
    int d = 0;
    int64_t valdim = 0;
    double tmin[4] = {0, 0, 0, 0};
    double tmax[4] = {0, 0, 0, 0};
    int32_t npts[4] = {0, 0, 0, 0};
    int64_t ctrl = 1;
};

Grid read_grid(const mxArray* s)
{
    Grid g;
    const mxArray* lo = mxGetField(s, 0, "tmin");
    const mxArray* hi = mxGetField(s, 0, "tmax");
    const mxArray* n = mxGetField(s, 0, "npts");
    g.d = static_cast<int>(mxGetNumberOfElements(lo));
    g.valdim = static_cast<int64_t>(mxGetScalar(mxGetField(s, 0, "valdim")));
    for (int j = 0; j < g.d; ++j) {
        g.tmin[j] = mxGetPr(lo)[j];
        g.tmax[j] = mxGetPr(hi)[j];
        g.npts[j] = static_cast<int32_t>(mxGetPr(n)[j]);
        g.ctrl *= g.npts[j];
    }
    return g;
}

double coordinate(const mxArray* x, int64_t i, int d, int j)
{
    const int64_t at = i * d + j;
    return mxIsSingle(x) ? static_cast<double>(static_cast<const float*>(mxGetData(x))[at]) : mxGetPr(x)[at];
}

// The point's first control point and its 4^d weights, the products of
// the axes' weights in axis order; false outside.
bool weigh(const Grid& g, const mxArray* x, int64_t i, int64_t* first, double* v)
{
    int64_t base = 0;
    int64_t stride = 1;
    int len = 1;
    for (int j = 0; j < g.d; ++j) {
        const LocateGrid axis = locate_grid(g.tmin[j], g.tmax[j], g.npts[j]);
        const double t = coordinate(x, i, g.d, j);
        double u = 0;
        int32_t k = 0;
        locate_one(axis, t, u, k);
        end_last_interval(axis, t, k, u);
        if (!(k >= 0 && k <= axis.last)) {
            return false;
        }
        BasisWeights w;
        basis_d0(u, w);
        for (int s = 3; s >= 0; --s) {
            for (int q = 0; q < len; ++q) {
                v[s * len + q] = (j == 0 ? 1.0 : v[q]) * w.w[s];
            }
        }
        len *= 4;
        base += k * stride;
        stride *= g.npts[j];
    }
    *first = base;
    return true;
}

// The entry (row, col) of a compressed-column matrix, or nullptr.
const double* entry(const mxArray* a, int64_t row, int64_t col)
{
    const mwIndex* jc = mxGetJc(a);
    const mwIndex* ir = mxGetIr(a);
    const mwIndex* end = ir + jc[col + 1];
    const mwIndex* at = std::lower_bound(ir + jc[col], end, static_cast<mwIndex>(row));
    return at != end && static_cast<int64_t>(*at) == row ? mxGetPr(a) + (at - ir) : nullptr;
}

int64_t local_offset(const Grid& g, int l)
{
    int64_t off = 0;
    int64_t stride = 1;
    for (int j = 0; j < g.d; ++j) {
        off += (l % 4) * stride;
        l /= 4;
        stride *= g.npts[j];
    }
    return off;
}

// Calls whose oracle or scratch would be too slow under the sanitizers.
bool too_large(const DecodedCall& c)
{
    if (c.args.size() < 4 || !mxIsStruct(c.args[0].get())) {
        return false;
    }
    const mxArray* n = mxGetField(c.args[0].get(), 0, "npts");
    if (n == nullptr || !mxIsDouble(n) || mxIsComplex(n)) {
        return false;
    }
    // The stored entries (about 7 npts(j) - 12 per axis) and the engine's
    // accumulators (7^d per control point).
    double entries = 1;
    double boxes = 1;
    for (size_t j = 0; j < mxGetNumberOfElements(n); ++j) {
        const double p = std::fabs(mxGetPr(n)[j]);
        entries *= p >= 7 ? 7 * p - 12 : p * p;
        boxes *= 7 * p;
    }
    return !(entries <= 5e5 && boxes <= 2e6);
}

void check_success(const DecodedCall& c, const CallOutcome& r)
{
    const Grid g = read_grid(c.args[0].get());
    const mxArray* x = c.args[1].get();
    const mxArray* y = c.args[2].get();
    const mxArray* wa = c.args[3].get();
    const int64_t m = static_cast<int64_t>(mxGetN(x));
    const double* w = mxGetNumberOfElements(wa) != 0 ? mxGetPr(wa) : nullptr;
    const mxArray* N = r.outputs[0].get();
    const mxArray* b = r.outputs[1].get();
    FUZZ_CHECK(mxIsSparse(N) && !mxIsComplex(N) && mxGetM(N) == static_cast<size_t>(g.ctrl) &&
                   mxGetN(N) == static_cast<size_t>(g.ctrl),
               "N is not a real sparse prod(npts) square");
    FUZZ_CHECK(is_dense_real_double(b) && dims_of(b) == (std::vector<size_t>{static_cast<size_t>(g.ctrl),
                                                                          static_cast<size_t>(g.valdim)}),
               "b is not prod(npts) x valdim");
    const mwIndex* jc = mxGetJc(N);
    const mwIndex* ir = mxGetIr(N);
    const double* nv = mxGetPr(N);
    const double* bv = mxGetPr(b);
    // The data's refusals, as the status reports them.
    int64_t outside = -1, bad_sample = -1, bad_weight = -1, positive = 0;
    std::vector<double> v(256);
    for (int64_t i = 0; i < m; ++i) {
        int64_t first = 0;
        if (outside < 0 && !weigh(g, x, i, &first, v.data())) outside = i;
        for (int64_t k = 0; k < g.valdim; ++k) {
            if (bad_sample < 0 && !std::isfinite(mxGetPr(y)[i * g.valdim + k])) bad_sample = i;
        }
        const double wi = w != nullptr ? w[i] : 1.0;
        if (bad_weight < 0 && !(wi >= 0 && wi <= DBL_MAX)) bad_weight = i;
        positive += wi > 0;
    }
    const int expect = outside >= 0 ? 1 : bad_sample >= 0 ? 2 : bad_weight >= 0 ? 3 : 0;
    const int64_t named = outside >= 0 ? outside : bad_sample >= 0 ? bad_sample : bad_weight;
    if (c.nlhs == 4) {
        // The energy matrix: N's size, exactly symmetric, no negative
        // diagonal entry.
        const mxArray* E = r.outputs[3].get();
        FUZZ_CHECK(mxIsSparse(E) && mxGetM(E) == mxGetM(N) && mxGetN(E) == mxGetN(N), "E is not N's size");
        const mwIndex* ejc = mxGetJc(E);
        const mwIndex* eir = mxGetIr(E);
        const double* ev = mxGetPr(E);
        for (int64_t col = 0; col < g.ctrl; ++col) {
            for (mwIndex e = ejc[col]; e < ejc[col + 1]; ++e) {
                const int64_t row = static_cast<int64_t>(eir[e]);
                const double* mirror = entry(E, col, row);
                FUZZ_CHECK(mirror != nullptr && std::memcmp(mirror, &ev[e], sizeof(double)) == 0,
                           "E is not exactly symmetric");
                FUZZ_CHECK(row != col || ev[e] >= 0, "E has a negative diagonal entry");
            }
        }
    }
    if (c.nlhs >= 3) {
        const mxArray* s = r.outputs[2].get();
        FUZZ_CHECK(is_dense_real_double(s) && mxGetNumberOfElements(s) == 3, "the status is not 1 x 3");
        const double* st = mxGetPr(s);
        FUZZ_CHECK(st[0] == expect, "the status names the wrong refusal");
        FUZZ_CHECK(expect == 0 || st[1] == static_cast<double>(named + 1), "the status names the wrong point");
        FUZZ_CHECK(st[2] == static_cast<double>(positive), "the count of positive weights is wrong");
    } else {
        FUZZ_CHECK(expect == 0, "a refusal of the data came back as a result");
    }
    if (expect != 0) {
        FUZZ_CHECK(jc[g.ctrl] == 0, "a refused call has entries in N");
        for (int64_t e = 0; e < g.ctrl * g.valdim; ++e) {
            FUZZ_CHECK(bv[e] == 0, "a refused call has a nonzero b");
        }
        return;
    }
    // The pattern and exact symmetry.
    for (int64_t col = 0; col < g.ctrl; ++col) {
        int64_t rest = col;
        int64_t count = 1;
        int p[4];
        for (int j = 0; j < g.d; ++j) {
            p[j] = static_cast<int>(rest % g.npts[j]);
            rest /= g.npts[j];
            const int lo = p[j] - 3 > 0 ? p[j] - 3 : 0;
            const int hi = p[j] + 3 < g.npts[j] - 1 ? p[j] + 3 : g.npts[j] - 1;
            count *= hi - lo + 1;
        }
        FUZZ_CHECK(static_cast<int64_t>(jc[col + 1] - jc[col]) == count, "a column holds the wrong count");
        for (mwIndex e = jc[col]; e < jc[col + 1]; ++e) {
            FUZZ_CHECK(e == jc[col] || ir[e] > ir[e - 1], "rows do not ascend");
            const int64_t row = static_cast<int64_t>(ir[e]);
            const double* mirror = entry(N, col, row);
            FUZZ_CHECK(mirror != nullptr && std::memcmp(mirror, &nv[e], sizeof(double)) == 0,
                       "N is not exactly symmetric");
        }
    }
    // The values, when the reference is cheap enough.
    const int L = 1 << (2 * g.d);
    if (static_cast<double>(m) * L * L > 4e6 || static_cast<double>(g.ctrl) * g.ctrl > 4e4) {
        return;
    }
    std::vector<long double> ref(static_cast<size_t>(g.ctrl * g.ctrl), 0), mag(ref.size(), 0);
    // rby: the sum of |y| over b's terms. Each term is (w_i B(i, q)) y, and
    // the first product can underflow (a weight of 1e-300), losing up to
    // half the least subnormal before y scales it.
    std::vector<long double> rb(static_cast<size_t>(g.ctrl * g.valdim), 0), rbm(rb.size(), 0), rby(rb.size(), 0);
    for (int64_t i = 0; i < m; ++i) {
        const double wi = w != nullptr ? w[i] : 1.0;
        if (!(wi > 0)) continue;
        int64_t first = 0;
        weigh(g, x, i, &first, v.data());
        for (int l = 0; l < L; ++l) {
            const int64_t q = first + local_offset(g, l);
            for (int l2 = 0; l2 < L; ++l2) {
                const int64_t q2 = first + local_offset(g, l2);
                const long double t = static_cast<long double>(wi) * v[l] * v[l2];
                ref[q2 * g.ctrl + q] += t;
                mag[q2 * g.ctrl + q] += std::fabs(t);
            }
            for (int64_t k = 0; k < g.valdim; ++k) {
                const long double t = static_cast<long double>(wi) * v[l] * mxGetPr(y)[i * g.valdim + k];
                rb[k * g.ctrl + q] += t;
                rbm[k * g.ctrl + q] += std::fabs(t);
                rby[k * g.ctrl + q] += std::fabs(static_cast<long double>(mxGetPr(y)[i * g.valdim + k]));
            }
        }
    }
    for (int64_t col = 0; col < g.ctrl; ++col) {
        for (mwIndex e = jc[col]; e < jc[col + 1]; ++e) {
            const size_t at = static_cast<size_t>(col * g.ctrl + static_cast<int64_t>(ir[e]));
            const long double tol = 4 * (m + 8) * DBL_EPSILON * mag[at] + 4 * DBL_MIN;
            FUZZ_CHECK(std::isfinite(nv[e]) ? std::fabs(nv[e] - ref[at]) <= tol : !(mag[at] <= DBL_MAX),
                       "an entry of N is off B'WB");
        }
    }
    for (size_t e = 0; e < rb.size(); ++e) {
        const long double tol = 4 * (m + 8) * DBL_EPSILON * rbm[e] + 4 * DBL_MIN + std::ldexp(rby[e], -1074);
        FUZZ_CHECK(std::isfinite(bv[e]) ? std::fabs(bv[e] - rb[e]) <= tol : !(rbm[e] <= DBL_MAX),
                   "an entry of b is off B'WY");
    }
}

// ---------------------------------------------------------------------------
// The solve's steps: small sparse matrices straight from the bytes.

struct Bytes {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t next() { return at < size ? data[at++] : 0; }
};

double value_of(uint8_t b)
{
    static const double kSpecial[] = {0.0, -0.0, NAN, INFINITY, -INFINITY, 1e300, 1e-300, 4.9e-324};
    if (b >= 248) return kSpecial[b - 248];
    return (static_cast<int>(b) - 124) / 8.0;
}

struct Pattern {
    size_t n = 0;
    std::vector<size_t> jc{0}, ir;
    std::vector<double> pr;
};

// An n x n pattern: per column a mask byte picks rows among the first 8
// from the column's own position (mostly above it) and whether the
// diagonal closes the column; each stored entry takes a value byte.
Pattern pattern_of(Bytes& in, size_t n, bool upper_mostly)
{
    Pattern p;
    p.n = n;
    for (size_t j = 0; j < n; ++j) {
        const uint8_t mask = in.next();
        const uint8_t form = in.next();
        std::vector<size_t> rows;
        const size_t base = upper_mostly && form < 224 ? (j >= 7 ? j - 7 : 0) : (j >= 3 ? j - 3 : 0);
        for (int b = 0; b < 7; ++b) {
            const size_t r = base + static_cast<size_t>(b);
            if ((mask >> b) & 1 && r < n && (r < j || !upper_mostly || form >= 224)) rows.push_back(r);
        }
        if (form < 240 && (rows.empty() || rows.back() < j)) rows.push_back(j);
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        for (size_t r : rows) {
            p.ir.push_back(r);
            const uint8_t v = in.next();
            // Diagonals mostly of a size that keeps the solve well scaled.
            p.pr.push_back(r == j && v < 128 ? 2.0 + v / 16.0 : value_of(v));
        }
        p.jc.push_back(p.ir.size());
    }
    return p;
}

mexhost::ArrayPtr sparse_of(const Pattern& p) { return mexhost::make_sparse(p.n, p.n, p.jc, p.ir, p.pr); }

bool upper_with_diagonal(const Pattern& p)
{
    for (size_t j = 0; j < p.n; ++j) {
        if (p.jc[j + 1] == p.jc[j]) return false;
        const size_t d = p.jc[j + 1] - 1;
        if (p.ir[d] != j || !std::isfinite(p.pr[d]) || p.pr[d] == 0.0) return false;
        for (size_t e = p.jc[j]; e < d; ++e) {
            if (p.ir[e] >= j) return false;
        }
    }
    return true;
}

void check_solve(const Pattern& R, const std::vector<double>& b, size_t k, const mxArray* x)
{
    FUZZ_CHECK(is_dense_real_double(x) && mxGetM(x) == R.n && mxGetN(x) == k, "the solution is not n x k");
    const double* xv = doubles_or_null(x);
    const size_t n = R.n;
    for (size_t c = 0; c < k && n > 0; ++c) {
        // Alone, the column has the same bits.
        std::vector<double> col(b.begin() + static_cast<long>(c * n), b.begin() + static_cast<long>((c + 1) * n));
        mexhost::ArrayPtr rc = sparse_of(R);
        mexhost::ArrayPtr bc = mexhost::make_double({n, 1}, col);
        const CallOutcome alone = call_entry(mexFunction, 1, {rc.get(), bc.get()});
        FUZZ_CHECK(alone.ok, "a column alone was refused");
        FUZZ_CHECK(std::memcmp(doubles_or_null(alone.outputs[0].get()), xv + c * n, n * sizeof(double)) == 0,
                   "a column's bits depend on the columns solved with it");
        // |R'R x - b| <= 4 n eps |R'| |R| |x| (both triangular solves are
        // backward stable), where everything is finite, plus what underflow
        // can lose: half the least subnormal per element of y and x, taken
        // through |R'| and |R'| |R|.
        std::vector<long double> rx(n, 0), arx(n, 0), r1(n, 0);
        bool finite = true;
        for (size_t j = 0; j < n; ++j) {
            finite = finite && std::isfinite(xv[c * n + j]) && std::isfinite(col[j]);
            for (size_t e = R.jc[j]; e < R.jc[j + 1]; ++e) {
                finite = finite && std::isfinite(R.pr[e]);
                rx[R.ir[e]] += static_cast<long double>(R.pr[e]) * xv[c * n + j];
                arx[R.ir[e]] += std::fabs(static_cast<long double>(R.pr[e]) * xv[c * n + j]);
                r1[R.ir[e]] += std::fabs(static_cast<long double>(R.pr[e]));
            }
        }
        if (!finite) continue;
        for (size_t j = 0; j < n; ++j) {
            long double v = 0, bound = 0, lost = 0;
            for (size_t e = R.jc[j]; e < R.jc[j + 1]; ++e) {
                const long double r = std::fabs(static_cast<long double>(R.pr[e]));
                v += static_cast<long double>(R.pr[e]) * rx[R.ir[e]];
                bound += r * arx[R.ir[e]];
                lost += r * (r1[R.ir[e]] + 1);
            }
            if (!(bound <= 1e300L)) continue;
            const long double tiny = std::ldexp(1.0L, -1074);
            FUZZ_CHECK(std::fabs(v - col[j]) <= 4.0L * (n + 2) * (DBL_EPSILON * bound + tiny * lost) + 1e-300L,
                       "the solution does not solve R'R x = b");
        }
    }
}

// byte: mode (solve or sum) and nlhs; byte: n (at most 15); the matrices;
// then the right-hand sides or lambda, each possibly a near miss.
void run_steps(Bytes in)
{
    const uint8_t head = in.next();
    const bool solve = head % 2 == 0;
    const int nlhs = (head >> 1) % 8 == 0 ? 2 : 1;
    const size_t n = in.next() % 16;
    static const KnownMessages kFixed = fit_messages();
    KnownMessages kKnown = kFixed;
    char rows_text[96];
    std::snprintf(rows_text, sizeof rows_text, "The right-hand sides must be a full real double matrix of %zu rows.", n);
    kKnown.push_back({rows_text, Stage::Check});
    if (solve) {
        const Pattern R = pattern_of(in, n, true);
        const uint8_t shape = in.next();
        const size_t k = shape % 10;
        const size_t rows = shape >= 240 ? n + 1 : n;
        std::vector<double> b(rows * k);
        for (double& v : b) v = value_of(in.next());
        mexhost::ArrayPtr ra = sparse_of(R);
        mexhost::ArrayPtr ba = mexhost::make_double({rows, k}, b);
        const size_t before = mexhost_arrays_alive();
        const CallOutcome r = call_entry(mexFunction, nlhs, {ra.get(), ba.get()});
        check_call(r, nlhs, kKnown, before);
        const bool accept = upper_with_diagonal(R) && rows == n && nlhs == 1;
        FUZZ_CHECK(r.ok == accept, "a solve was refused or accepted against the rules");
        FUZZ_CHECK(r.ok || r.message != kFactorUpper || !upper_with_diagonal(R), "a factor refused for its form");
        if (r.ok) {
            check_solve(R, b, k, r.outputs[0].get());
        }
        return;
    }
    const Pattern N = pattern_of(in, n, false);
    Pattern E = N;
    for (double& v : E.pr) v = value_of(in.next());
    const uint8_t miss = in.next();
    if (miss >= 240 && !E.ir.empty()) {
        // One entry fewer in the last column that has one.
        size_t j = E.n;
        while (E.jc[j] == E.jc[j - 1]) --j;
        E.ir.erase(E.ir.begin() + static_cast<long>(E.jc[j] - 1));
        E.pr.erase(E.pr.begin() + static_cast<long>(E.jc[j] - 1));
        for (size_t c = j; c <= E.n; ++c) --E.jc[c];
    }
    const uint8_t lb = in.next();
    const double lambda = lb < 200 ? lb / 16.0 : value_of(in.next());
    mexhost::ArrayPtr na = sparse_of(N);
    mexhost::ArrayPtr ea = sparse_of(E);
    mexhost::ArrayPtr la = mexhost::make_scalar(lambda);
    const size_t before = mexhost_arrays_alive();
    const CallOutcome r = call_entry(mexFunction, nlhs, {na.get(), ea.get(), la.get()});
    check_call(r, nlhs, kKnown, before);
    const bool same = E.ir == N.ir && E.jc == N.jc;
    const bool accept = same && std::isfinite(lambda) && lambda >= 0 && nlhs == 1;
    FUZZ_CHECK(r.ok == accept, "a sum was refused or accepted against the rules");
    if (!r.ok) {
        return;
    }
    const mxArray* a = r.outputs[0].get();
    FUZZ_CHECK(mxIsSparse(a) && mxGetM(a) == n && mxGetN(a) == n, "the sum is not n x n sparse");
    const mwIndex* jc = mxGetJc(a);
    const mwIndex* ir = mxGetIr(a);
    const double* pr = mxGetPr(a);
    for (size_t j = 0; j <= n; ++j) {
        FUZZ_CHECK(static_cast<size_t>(jc[j]) == N.jc[j], "the sum's columns are not N's");
    }
    for (size_t e = 0; e < N.ir.size(); ++e) {
        const double want = N.pr[e] + lambda * E.pr[e];
        FUZZ_CHECK(static_cast<size_t>(ir[e]) == N.ir[e], "the sum's rows are not N's");
        FUZZ_CHECK(std::memcmp(&pr[e], &want, sizeof(double)) == 0, "an entry of the sum is not N + lambda E");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    init_host();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const KnownMessages kKnown = fit_messages();
    if (size > 0 && data[0] >= kStepsBelow) {
        run_steps(Bytes{data + 1, size - 1});
        check_host_empty();
        return 0;
    }
    {
        DecodedCall c = decode_grid_call(data, size, kShape);
        if (too_large(c)) {
            return 0;
        }
        describe_inputs(c.inputs());
        const size_t before = mexhost_arrays_alive();
        const CallOutcome r = call_entry(mexFunction, c.nlhs, c.inputs());
        KnownMessages known = kKnown;
        if (r.message.rfind("The samples must be a full real double matrix of size (", 0) == 0 ||
            r.message.rfind("The weights must be [] or a full real double array of ", 0) == 0) {
            known.push_back({r.message, Stage::Check});
        }
        check_call(r, c.nlhs, known, before);
        const size_t nargs = c.args.size();
        FUZZ_CHECK((nargs >= 2 && nargs <= 4) == (r.message != kInputCount), "input count and its message disagree");
        FUZZ_CHECK(!r.ok || nargs == 4, "a call of the solve's steps took a spline structure");
        if (r.ok) {
            check_success(c, r);
        }
    }
    check_host_empty();
    return 0;
}
