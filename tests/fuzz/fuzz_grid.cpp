// libFuzzer harness of the grid modules, linked with one module's own
// sources: QUVO_FUZZ_GRID 0 quvo_grid_sample, 1 quvo_grid_gradient,
// 2 quvo_grid_basis, 3 quvo_grid_adjoint. Besides the checks every call
// gets (fuzz_call.h), a successful call's numbers are held against the
// definition, summed over the 4^d control points of each point in long
// double (the 1-D locator and basis of the module's own core), and the
// collocation matrix's entries against the products of the axis weights
// bit for bit; the domain refusals must come exactly when a point lies
// outside.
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

#define QUVO_GRID_SAMPLE 0
#define QUVO_GRID_GRADIENT 1
#define QUVO_GRID_BASIS 2
#define QUVO_GRID_ADJOINT 3

#if QUVO_FUZZ_GRID == QUVO_GRID_SAMPLE
const GridModuleShape kShape{{GridRole::Spline, GridRole::Ctrlpts, GridRole::Points, GridRole::Orders}, 3};
const char* const kInputCount = "Three or four input arguments required.";
#elif QUVO_FUZZ_GRID == QUVO_GRID_GRADIENT
const GridModuleShape kShape{{GridRole::Spline, GridRole::Ctrlpts, GridRole::Points}, 3};
const char* const kInputCount = "Three input arguments are required.";
#elif QUVO_FUZZ_GRID == QUVO_GRID_BASIS
const GridModuleShape kShape{{GridRole::Spline, GridRole::Points}, 2};
const char* const kInputCount = "Two input arguments are required.";
#else
const GridModuleShape kShape{{GridRole::Spline, GridRole::Points, GridRole::Residuals}, 3};
const char* const kInputCount = "Three input arguments are required.";
#endif
constexpr bool kEvaluates = QUVO_FUZZ_GRID <= QUVO_GRID_GRADIENT;
[[maybe_unused]] const char* const kBasisOutside = "A colocation site was outside of the spline definition domain.";
[[maybe_unused]] const char* const kAdjointOutside = "A point was outside of the spline definition domain.";
[[maybe_unused]] const char* const kBadDomain =
    "The spline definition domain must have tmin < tmax and a finite width tmax - tmin.";

KnownMessages grid_messages()
{
    KnownMessages known = spline_struct_messages();
    known.push_back({kInputCount, Stage::Check});
    known.push_back({"Not enough memory for this call.", Stage::Memory});
    known.push_back({"Too many points: at most 2147483647 are supported.", Stage::Check});
    add_named(known, "Value %s must be a real row of 1 to 4 numbers.", {"tmin"});
    add_named(known, "Value %s must be a real row of as many numbers as tmin.", {"tmax", "npts"});
    add_named(known, "Value %s must not be sparse.", {"tmin", "tmax", "npts", "X"});
    for (int d = 0; d <= 4; ++d) {
        char text[160];
        if (kEvaluates) {
            std::snprintf(text, sizeof text,
                          "The points must be a real matrix of %d rows (one point per column) or a cell of %d axes.", d, d);
        } else {
            std::snprintf(text, sizeof text, "The points must be a real matrix of %d rows (one point per column).", d);
        }
        known.push_back({text, Stage::Check});
        std::snprintf(text, sizeof text, "Axis %d of the grid must be a real vector.", d);
        known.push_back({text, Stage::Check});
        std::snprintf(text, sizeof text, "Value dt must be a real row of %d orders.", d);
        known.push_back({text, Stage::Check});
        std::snprintf(text, sizeof text, "The determinant of I + J needs valdim equal to the number of dimensions (%d).", d);
        known.push_back({text, Stage::Check});
    }
#if QUVO_FUZZ_GRID == QUVO_GRID_SAMPLE
    known.push_back({"At least one output argument is required.", Stage::Check});
    known.push_back({"The number of output arguments must be equal to 1 or to the dimension of the B-spline.", Stage::Check});
    known.push_back({"The derivative order must be 0, 1, 2 or 3.", Stage::Check});
#elif QUVO_FUZZ_GRID == QUVO_GRID_GRADIENT
    known.push_back({"One or two output arguments are required.", Stage::Check});
#else
    known.push_back({"One output argument is required.", Stage::Check});
    known.push_back({"Value npts must not be negative.", Stage::Check});
#endif
#if QUVO_FUZZ_GRID >= QUVO_GRID_BASIS
    known.push_back({kBadDomain, Stage::Check});
#endif
#if QUVO_FUZZ_GRID == QUVO_GRID_BASIS
    known.push_back({kBasisOutside, Stage::AfterResult});
#elif QUVO_FUZZ_GRID == QUVO_GRID_ADJOINT
    known.push_back({kAdjointOutside, Stage::AfterResult});
    add_named(known, "Value %s must be a real double or single array.", {"R"});
    add_named(known, "Value %s must not be sparse.", {"R"});
#else
    add_named(known, "Value %s must be a real double or single array.", {"ctrlpts"});
    add_named(known, "Value %s must not be sparse.", {"ctrlpts"});
#endif
    return known;
}

// The grid spline structure as the modules read it (only after they
// accepted it).
struct GridView {
    int d = 0;
    double tmin[4], tmax[4];
    int64_t npts[4];
    int64_t valdim = 0;
    // The 1-D rule per axis: bounds whose width is positive and finite.
    bool bounds_valid(int j) const
    {
        const double width = tmax[j] - tmin[j];
        return width > 0.0 && width <= DBL_MAX;
    }
    bool axis_valid(int j) const { return npts[j] >= 4 && bounds_valid(j); }
    bool all_bounds_valid() const
    {
        for (int j = 0; j < d; ++j) {
            if (!bounds_valid(j)) return false;
        }
        return true;
    }
    bool valid() const
    {
        for (int j = 0; j < d; ++j) {
            if (!axis_valid(j)) return false;
        }
        return true;
    }
    double columns() const
    {
        double n = 1;
        for (int j = 0; j < d; ++j) n *= static_cast<double>(npts[j] > 0 ? npts[j] : 0);
        return n;
    }
};

GridView read_grid(const mxArray* s)
{
    GridView g;
    const mxArray* tmin = mxGetField(s, 0, "tmin");
    g.d = static_cast<int>(mxGetNumberOfElements(tmin));
    for (int j = 0; j < g.d; ++j) {
        g.tmin[j] = mxGetPr(tmin)[j];
        g.tmax[j] = mxGetPr(mxGetField(s, 0, "tmax"))[j];
        g.npts[j] = static_cast<int64_t>(std::trunc(mxGetPr(mxGetField(s, 0, "npts"))[j]));
    }
    g.valdim = static_cast<int64_t>(std::trunc(mxGetScalar(mxGetField(s, 0, "valdim"))));
    return g;
}

double element(const mxArray* a, size_t i)
{
    return mexhost_class_of(a) == mxSINGLE_CLASS ? static_cast<const float*>(mxGetData(a))[i]
                                                 : static_cast<const double*>(mxGetData(a))[i];
}

// The points of the call: scattered columns, or every point of the grid.
struct PointList {
    bool grid = false;
    std::vector<double> x;  // d per point
    size_t count = 0;
};

bool collect_points(const mxArray* a, int d, size_t most, PointList& p)
{
    p.grid = mexhost_class_of(a) == mxCELL_CLASS;
    if (!p.grid) {
        p.count = mxGetNumberOfElements(a) == 0 ? 0 : mxGetN(a);
        if (p.count > most) return false;
        for (size_t i = 0; i < p.count * d; ++i) p.x.push_back(element(a, i));
        return true;
    }
    std::vector<size_t> n(d);
    double total = 1;
    for (int j = 0; j < d; ++j) {
        n[j] = mxGetNumberOfElements(mxGetCell(a, j));
        total *= static_cast<double>(n[j]);
    }
    if (total > static_cast<double>(most)) return false;
    p.count = static_cast<size_t>(total);
    for (size_t i = 0; i < p.count; ++i) {
        size_t rest = i;
        for (int j = 0; j < d; ++j) {
            p.x.push_back(element(mxGetCell(a, j), rest % n[j]));
            rest /= n[j];
        }
    }
    return true;
}

// Point x located on every axis: false if outside. With end_moved the
// rounded-up coordinate ends the last interval, as the evaluation takes it.
bool locate_point(const GridView& g, const double* x, bool end_moved, int32_t* k, double* u, double* h)
{
    bool inside = true;
    for (int j = 0; j < g.d; ++j) {
        const LocateGrid lg = locate_grid(g.tmin[j], g.tmax[j], static_cast<int32_t>(g.npts[j]));
        locate_one(lg, x[j], u[j], k[j]);
        if (end_moved) end_last_interval(lg, x[j], k[j], u[j]);
        inside = inside && k[j] >= 0 && k[j] <= lg.last;
        h[j] = lg.h;
    }
    return inside && g.valid();
}

// The value (component c) at a located point by the definition, in long
// double, the sum of the magnitudes of its terms, and what underflow can
// take from the module's double products before the derivative scale
// multiplies them: half the least subnormal per product (d of them per
// term, the last one scaled by the control point), times the scale (a
// control point of 5e-324 with 1/h of 1e300 is a value of 2.5e-24 that
// double products lose).
long double reference_value(const GridView& g, const mxArray* ctrl, const int32_t* k, const double* u,
                            const double* h, const int32_t* dt, int64_t c, long double* magnitude,
                            long double* lost)
{
    BasisWeights w[4];
    long double scale = 1.0L;
    for (int j = 0; j < g.d; ++j) {
        select_basis(dt[j])(u[j], w[j]);
        scale *= powl(1.0L / static_cast<long double>(h[j]), dt[j]);
    }
    // part[a]: the terms without axis a's weight, which the module sums
    // first in double when it takes axis a last (axis 0 for values, the
    // derivative's axis for a Jacobian column).
    long double sum = 0.0L, mag = 0.0L, under = 0.0L, part[4] = {0.0L, 0.0L, 0.0L, 0.0L};
    const int terms = 1 << (2 * g.d);
    for (int r = 0; r < terms; ++r) {
        long double W = 1.0L, wa[4];
        int64_t p = 0, stride = 1;
        int rest = r;
        for (int j = 0; j < g.d; ++j) {
            wa[j] = w[j].w[rest % 4];
            W *= wa[j];
            p += (k[j] + rest % 4) * stride;
            stride *= g.npts[j];
            rest /= 4;
        }
        const double cp = element(ctrl, static_cast<size_t>(p * g.valdim + c));
        const long double term = W * cp;
        sum += term;
        mag += fabsl(term);
        for (int a = 0; a < g.d; ++a) {
            long double others = 1.0L;
            for (int j = 0; j < g.d; ++j) {
                if (j != a) others *= wa[j];
            }
            part[a] += fabsl(others * cp);
        }
        under += 1.0L + g.d * fabsl(static_cast<long double>(cp));
    }
    // The module's scale is a double, 1 / h^dt from the core, as in
    // quvo_sample: where it overflows, zero sums become NaN (0 * Inf) and
    // nothing finite can be expected; where h^dt overflows it is 0 (h of
    // 1e110 and dt 3: a true value of 1e-223 is 0), and where it is
    // subnormal it has lost digits. The definition is the sum times that
    // double, which is within rounding of the exact scale elsewhere.
    double s = 1.0;
    for (int j = 0; j < g.d; ++j) s = s * derivative_scale(h[j], dt[j]);
    if (s <= 1e300) {
        scale = s;
    }
    *magnitude = mag * fabsl(scale);
    *lost = ldexpl(under, -1074) * fabsl(scale);
    // Terms beyond the double range before the scale (1.9 x -1.8e308), or
    // before axis 0's weights (3 x 1e308 times a weight of 1e-20), overflow
    // the module's sums, whatever the scale makes of them.
    const long double most_part = fmaxl(fmaxl(part[0], part[1]), fmaxl(part[2], part[3]));
    if (!(s <= 1e300) || !(mag <= 1e290L) || !(most_part <= 1e290L)) {
        *magnitude = INFINITY;
    }
    return sum * scale;
}

void check_close(double got, long double want, long double magnitude, long double lost, bool single,
                 const char* what)
{
    // A single result beyond the single range is an infinity, rightly, also
    // where only the double sum's rounding error (terms of 1e243 that
    // cancel) reaches it.
    if (!std::isfinite(static_cast<double>(magnitude)) || magnitude > 1e290L ||
        (single && (fabsl(want) > 3e38L || 1e-13L * magnitude > 3e38L))) {
        return;
    }
    const long double allowed = 1e-13L * magnitude + lost + (single ? 1.2e-7L * fabsl(want) + 1e-37L : 1e-300L);
    FUZZ_CHECK(std::isfinite(got) && fabsl(static_cast<long double>(got) - want) <= allowed, what);
}

// Values (and Jacobians) of the evaluating modules against the definition.
[[maybe_unused]] void check_evaluation(const DecodedCall& c, const CallOutcome& r)
{
    const GridView g = read_grid(c.args[0].get());
    const mxArray* ctrl = c.args[1].get();
    const bool single = mexhost_class_of(ctrl) == mxSINGLE_CLASS;
    for (int k = 0; k < c.nlhs; ++k) {
        FUZZ_CHECK(mexhost_class_of(r.outputs[k].get()) == (single ? mxSINGLE_CLASS : mxDOUBLE_CLASS),
                   "an output is not of the control points' class");
    }
    PointList p;
    const size_t per_point = (size_t{1} << (2 * g.d)) * static_cast<size_t>(g.valdim > 0 ? g.valdim : 0);
    if (!collect_points(c.args[2].get(), g.d, per_point > 0 ? (size_t{1} << 18) / per_point : 1, p)) {
        return;
    }
#if QUVO_FUZZ_GRID == QUVO_GRID_SAMPLE
    int32_t dt[4] = {0, 0, 0, 0};
    if (c.args.size() == 4) {
        for (int j = 0; j < g.d; ++j) dt[j] = static_cast<int32_t>(mxGetPr(c.args[3].get())[j]);
    }
    const bool matrix = c.nlhs == 1 && g.valdim != 1;
#endif
    for (size_t i = 0; i < p.count; ++i) {
        int32_t k[4];
        double u[4], h[4];
        const bool inside = locate_point(g, &p.x[i * g.d], true, k, u, h);
#if QUVO_FUZZ_GRID == QUVO_GRID_SAMPLE
        for (int64_t cc = 0; cc < g.valdim; ++cc) {
            const double got = matrix ? element(r.outputs[0].get(), static_cast<size_t>(cc + g.valdim * i))
                                      : element(r.outputs[cc].get(), i);
            if (!inside) {
                FUZZ_CHECK(std::isnan(got), "a point outside the domain did not give NaN");
                continue;
            }
            long double mag;
            long double lost;
            const long double want = reference_value(g, ctrl, k, u, h, dt, cc, &mag, &lost);
            check_close(got, want, mag, lost, single, "a value differs from the definition");
        }
#else
        for (int j = 0; j < g.d; ++j) {
            int32_t e[4] = {0, 0, 0, 0};
            e[j] = 1;
            for (int64_t cc = 0; cc < g.valdim; ++cc) {
                const double got = element(r.outputs[0].get(), static_cast<size_t>(cc + g.valdim * (j + g.d * i)));
                if (!inside) {
                    FUZZ_CHECK(std::isnan(got), "a point outside the domain did not give a NaN Jacobian");
                    continue;
                }
                long double mag;
                long double lost;
                const long double want = reference_value(g, ctrl, k, u, h, e, cc, &mag, &lost);
                check_close(got, want, mag, lost, single, "a Jacobian element differs from the definition");
            }
        }
        if (c.nlhs == 2) {
            const double det = element(r.outputs[1].get(), i);
            FUZZ_CHECK(inside || std::isnan(det), "a point outside the domain did not give a NaN determinant");
        }
#endif
    }
}

// The collocation matrix: its storage, and its entries bit for bit.
[[maybe_unused]] void check_basis(const DecodedCall& c, const CallOutcome& r)
{
    const GridView g = read_grid(c.args[0].get());
    const mxArray* b = r.outputs[0].get();
    const mxArray* x = c.args[1].get();
    const size_t m = mxGetNumberOfElements(x) == 0 ? 0 : mxGetN(x);
    const size_t cols = static_cast<size_t>(g.columns());
    FUZZ_CHECK(mxIsSparse(b) && dims_of(b) == (std::vector<size_t>{m, cols}), "the matrix is not m x prod(npts)");
    const size_t per_row = size_t{1} << (2 * g.d);
    const mwIndex* jc = mxGetJc(b);
    const mwIndex* ir = mxGetIr(b);
    FUZZ_CHECK(jc[0] == 0 && jc[cols] == per_row * m, "the matrix does not hold 4^d entries per row");
    if (m * per_row > (size_t{1} << 20) || cols > (size_t{1} << 20)) {
        return;
    }
    std::vector<std::vector<std::pair<size_t, double>>> rows(m);
    for (size_t col = 0; col < cols; ++col) {
        FUZZ_CHECK(jc[col] <= jc[col + 1], "column starts decrease");
        for (mwIndex e = jc[col]; e < jc[col + 1]; ++e) {
            FUZZ_CHECK(ir[e] < m && (e == jc[col] || ir[e - 1] < ir[e]), "rows out of range or order");
            rows[ir[e]].push_back({col, mxGetPr(b)[e]});
        }
    }
    for (size_t i = 0; i < m; ++i) {
        FUZZ_CHECK(rows[i].size() == per_row, "a row without its 4^d entries");
        std::vector<double> xi(g.d);
        for (int j = 0; j < g.d; ++j) xi[j] = element(x, i * g.d + j);
        int32_t k[4];
        double u[4], h[4];
        locate_point(g, xi.data(), false, k, u, h);
        BasisWeights w[4];
        for (int j = 0; j < g.d; ++j) basis_d0(u[j], w[j]);
        for (size_t e = 0; e < per_row; ++e) {
            size_t col = 0, stride = 1, rest = e;
            double W = 0.0;
            for (int j = 0; j < g.d; ++j) {
                W = j == 0 ? w[0].w[rest % 4] : W * w[j].w[rest % 4];
                col += (k[j] + rest % 4) * stride;
                stride *= static_cast<size_t>(g.npts[j]);
                rest /= 4;
            }
            bool found = false;
            for (const auto& entry : rows[i]) {
                if (entry.first == col) {
                    found = std::memcmp(&entry.second, &W, sizeof W) == 0;
                }
            }
            FUZZ_CHECK(found, "an entry is not the product of the axis weights");
        }
    }
}

[[maybe_unused]] void check_adjoint(const DecodedCall& c, const CallOutcome& r)
{
    const GridView g = read_grid(c.args[0].get());
    const mxArray* x = c.args[1].get();
    const mxArray* res = c.args[2].get();
    const mxArray* out = r.outputs[0].get();
    const bool single = mexhost_class_of(res) == mxSINGLE_CLASS;
    FUZZ_CHECK(mexhost_class_of(out) == (single ? mxSINGLE_CLASS : mxDOUBLE_CLASS), "the result is not of R's class");
    const size_t m = mxGetNumberOfElements(x) == 0 ? 0 : mxGetN(x);
    const size_t per_point = (size_t{1} << (2 * g.d)) * static_cast<size_t>(g.valdim);
    const size_t elements = static_cast<size_t>(g.columns()) * static_cast<size_t>(g.valdim);
    FUZZ_CHECK(mxGetNumberOfElements(out) == elements, "the result is not shaped like the control points");
    if (m * per_point > (size_t{1} << 20) || elements > (size_t{1} << 20)) {
        return;
    }
    // lost: half the least subnormal per product R(c, i) W that underflows.
    std::vector<long double> sum(elements, 0.0L), mag(elements, 0.0L), lost(elements, 0.0L);
    for (size_t i = 0; i < m; ++i) {
        std::vector<double> xi(g.d);
        for (int j = 0; j < g.d; ++j) xi[j] = element(x, i * g.d + j);
        int32_t k[4];
        double u[4], h[4];
        FUZZ_CHECK(locate_point(g, xi.data(), false, k, u, h), "a point outside the domain was accepted");
        BasisWeights w[4];
        for (int j = 0; j < g.d; ++j) basis_d0(u[j], w[j]);
        for (int e = 0; e < (1 << (2 * g.d)); ++e) {
            size_t col = 0, stride = 1;
            int rest = e;
            double W = 0.0;
            for (int j = 0; j < g.d; ++j) {
                W = j == 0 ? w[0].w[rest % 4] : W * w[j].w[rest % 4];
                col += (k[j] + rest % 4) * stride;
                stride *= static_cast<size_t>(g.npts[j]);
                rest /= 4;
            }
            for (int64_t cc = 0; cc < g.valdim; ++cc) {
                const long double term = static_cast<long double>(element(res, i * g.valdim + cc)) * W;
                sum[col * g.valdim + cc] += term;
                mag[col * g.valdim + cc] += fabsl(term);
                lost[col * g.valdim + cc] += ldexpl(1.0L, -1074);
            }
        }
    }
    for (size_t e = 0; e < elements; ++e) {
        check_close(element(out, e), sum[e], mag[e], lost[e], single, "the adjoint differs from R * B");
    }
}

// Whether some point (scattered) lies outside, as the collocation judges.
[[maybe_unused]] bool some_point_outside(const GridView& g, const mxArray* x)
{
    const size_t m = mxGetNumberOfElements(x) == 0 ? 0 : mxGetN(x);
    if (m > 0 && !g.valid()) return true;
    for (size_t i = 0; i < m && i < (size_t{1} << 20); ++i) {
        std::vector<double> xi(g.d);
        for (int j = 0; j < g.d; ++j) xi[j] = element(x, i * g.d + j);
        int32_t k[4];
        double u[4], h[4];
        if (!locate_point(g, xi.data(), false, k, u, h)) return true;
    }
    return false;
}

// Evaluating and adjoint calls too large for a fuzzing run: a control grid
// far larger than the grid of points it is evaluated at (the passes'
// scratch), or more terms in all than a sanitized run takes in about a
// second (a valdim of 10^6 at two scattered points of a 3-D grid took 8 s
// on one core, the adjoint of 9 points of valdim 10^6 19 s: longer than
// the timeout when the fuzzers share two cores).
bool too_much_work(const DecodedCall& c)
{
    const bool adjoint = QUVO_FUZZ_GRID == QUVO_GRID_ADJOINT;
    if (!(kEvaluates || adjoint) || c.args.size() < 3 || mexhost_class_of(c.args[0].get()) != mxSTRUCT_CLASS ||
        mxGetNumberOfElements(c.args[0].get()) != 1) {
        return false;
    }
    const mxArray* npts = mxGetField(c.args[0].get(), 0, "npts");
    const mxArray* valdim = mxGetField(c.args[0].get(), 0, "valdim");
    if (npts == nullptr || valdim == nullptr || !mxIsDouble(npts) || !mxIsDouble(valdim) || mxIsSparse(npts) ||
        mxGetNumberOfElements(valdim) != 1) {
        return false;
    }
    const size_t d = mxGetNumberOfElements(npts);
    // The adjoint's points come second, and its result is the control grid.
    const mxArray* x = c.args[adjoint ? 1 : 2].get();
    const bool grid = mexhost_class_of(x) == mxCELL_CLASS;
    if (d > 4 || (grid && d != mxGetNumberOfElements(x))) {
        return false;
    }
    const double e = std::fabs(mxGetScalar(valdim));
    double points = 1;
    if (grid) {
        std::vector<double> n(d), N(d);
        for (size_t j = 0; j < d; ++j) {
            const mxArray* axis = mxGetCell(x, j);
            n[j] = axis != nullptr ? static_cast<double>(mxGetNumberOfElements(axis)) : 0;
            N[j] = std::fabs(mxGetPr(npts)[j]);
            points *= n[j];
        }
        for (size_t pass = 0; pass + 1 < d; ++pass) {
            double size = e;
            for (size_t j = 0; j < d; ++j) size *= j <= pass ? n[j] : N[j];
            if (!(size <= 4e6)) return true;
        }
    } else {
        points = mxGetNumberOfElements(x) == 0 ? 0 : static_cast<double>(mxGetN(x));
        if (points > 2147483647.0) {
            return false;  // refused before any work
        }
    }
    // The grid form's last pass takes 4 terms per point, scattered points 4^d.
    double terms = e * points * (grid ? 4.0 : static_cast<double>(size_t{1} << (2 * d)));
    if (adjoint) {
        double ctrl = e;
        for (size_t j = 0; j < d; ++j) ctrl *= std::fabs(mxGetPr(npts)[j]);
        terms += ctrl;
    }
    return !(terms <= 1.6e7);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    init_host();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const KnownMessages kKnown = grid_messages();
    {
        DecodedCall c = decode_grid_call(data, size, kShape);
        if (too_much_work(c)) {
            return 0;
        }
        describe_inputs(c.inputs());
        const size_t before = mexhost_arrays_alive();
        const CallOutcome r = call_entry(mexFunction, c.nlhs, c.inputs());
        KnownMessages known = kKnown;
        if (r.message.rfind("The control points must be an array of size ", 0) == 0 ||
            r.message.rfind("The residuals matrix must be of size (", 0) == 0) {
            known.push_back({r.message, Stage::Check});
        }
        check_call(r, c.nlhs, known, before);
        const size_t nrhs = c.args.size();
        const bool natural = static_cast<int>(nrhs) >= kShape.fewest_args && nrhs <= kShape.roles.size();
        FUZZ_CHECK(natural == (r.message != kInputCount), "input count and its message disagree");
#if QUVO_FUZZ_GRID >= QUVO_GRID_BASIS
        const char* outside = QUVO_FUZZ_GRID == QUVO_GRID_BASIS ? kBasisOutside : kAdjointOutside;
        if (r.ok || r.message == outside || r.message == kBadDomain) {
            FUZZ_CHECK((r.message == kBadDomain) == !read_grid(c.args[0].get()).all_bounds_valid(),
                       "the domain message does not match the bounds");
        }
        if (r.ok || r.message == outside) {
            const bool refused = r.message == outside;
            FUZZ_CHECK(refused == some_point_outside(read_grid(c.args[0].get()), c.args[1].get()),
                       "the domain refusal does not match the points");
        }
#endif
        if (r.ok) {
#if QUVO_FUZZ_GRID == QUVO_GRID_BASIS
            check_basis(c, r);
#elif QUVO_FUZZ_GRID == QUVO_GRID_ADJOINT
            check_adjoint(c, r);
#else
            check_evaluation(c, r);
#endif
        }
    }
    check_host_empty();
    return 0;
}
