// libFuzzer harness of quvo_grid_fit_engine, linked with the module's own
// sources; the arguments come from the grid modules' grammar
// (fuzz_grid_input.h: structure, points, samples after the points as the
// adjoint's residuals, weights). Besides the checks every call gets
// (fuzz_call.h), an accepted call must return the normal equations of its
// data: N exactly symmetric with the stored pattern of all pairs of control
// points within 3 on every axis, N and b equal to B'WB and B'WY summed in
// long double from the 1-D locator and basis of the module's own core (to
// a rounding bound); a refusal through the status must name the first
// point that holds what it says, and leave N and b zero.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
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
const char* const kInputCount = "Four input arguments are required.";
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
    std::vector<long double> rb(static_cast<size_t>(g.ctrl * g.valdim), 0), rbm(rb.size(), 0);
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
        const long double tol = 4 * (m + 8) * DBL_EPSILON * rbm[e] + 4 * DBL_MIN;
        FUZZ_CHECK(std::isfinite(bv[e]) ? std::fabs(bv[e] - rb[e]) <= tol : !(rbm[e] <= DBL_MAX),
                   "an entry of b is off B'WY");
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
        FUZZ_CHECK((c.args.size() == 4) == (r.message != kInputCount), "input count and its message disagree");
        if (r.ok) {
            check_success(c, r);
        }
    }
    check_host_empty();
    return 0;
}
