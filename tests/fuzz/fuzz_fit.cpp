// libFuzzer harness of quvo_fit_engine, linked with the module's own
// sources. Besides the properties every call has, an accepted fit must be
// finite, closed when periodic, and on problems small enough for it equal
// to a dense Householder solve in long double of the same problem; a
// refusal reported through info must name what the inputs really hold.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_call.h"
#include "fuzz_input.h"
#include "mex.h"

using namespace quvo_fuzz;

namespace {

const char* const kInputCount = "Eight input arguments are required.";
const char* const kOutputCount = "One or two output arguments are required.";

const ModuleShape kShape{{Role::Tmin, Role::Tmax, Role::Npts, Role::Sites, Role::Samples,
                          Role::Weights, Role::Lambda, Role::Flag},
                         8};

// Refusals of the data, indexed by the status in info(1).
const char* const kStatusMessages[] = {
    "",
    "A site lies outside the domain, or is not finite.",
    "The samples must be finite.",
    "The weights must be finite and at least 0.",
    "Too few sites of positive weight for this fit.",
    "The samples do not determine the control points to working accuracy.",
    "The samples do not determine the straight-line part of the fit.",
    "The fitted control points overflow.",
};
constexpr int kStatusCount = 8;
constexpr int kInfoLength = 9;

KnownMessages fit_messages()
{
    KnownMessages known = {
        {kInputCount, Stage::Check},
        {kOutputCount, Stage::Check},
        {"The domain must be finite with tmin < tmax.", Stage::Check},
        {"The domain is too wide: tmax - tmin overflows.", Stage::Check},
        {"The knot spacing (tmax - tmin) / (npts - 3) is too small to be a normal double.",
         Stage::Check},
        {"Value npts must be a whole number of at least 4.", Stage::Check},
        {"Value y must have one column per site and at least one row.", Stage::Check},
        {"Value w must be empty or hold one weight per site.", Stage::Check},
        {"Value lambda must be a real scalar or empty.", Stage::Check},
        {"Value lambda must be finite and at least 0.", Stage::Check},
        {"Value periodic must be 0 or 1.", Stage::Check},
        {"Too many sites: at most 2147483647 are supported.", Stage::Check},
        // Before the outputs (the memory check) or after them (the
        // kernel's own scratch).
        {"Not enough memory for this call.", Stage::AfterOutputs},
        {"Out of memory.", Stage::Host},
    };
    add_named(known, "Value %s must be a real scalar.", {"tmin", "tmax", "npts", "periodic"});
    add_named(known, "Value %s must be a real scalar.", {"t", "y", "w", "lambda"});
    add_named(known, "Value %s must not be sparse.", {"t", "y", "w", "lambda"});
    // Bad weights and too few sites are found before the result exists.
    for (int s = 1; s < kStatusCount; ++s) {
        known.push_back({kStatusMessages[s], s == 3 || s == 4 ? Stage::Check : Stage::AfterResult});
    }
    return known;
}

// The fit reads every site and sample and, once it solves, works on every
// control point: a call with millions of sites (a mapping of zeros) that
// the count check lets through, or with a hundred thousand control points
// and a penalty (some thousands with the automatic choice of lambda), takes
// seconds natively and minutes under the sanitizers.
// Such calls are left out. Counts past the site limit still reach the
// module, and so do huge npts with fewer sites than control points and no
// penalty, which the module must refuse before any work in npts.
bool unbounded_work(const DecodedCall& c)
{
    if (c.args.size() < 7) {
        return false;
    }
    const size_t n = mxGetNumberOfElements(c.args[3].get());
    if (n > (size_t{1} << 20) && n <= 2147483647u) {
        return true;
    }
    // The automatic choice solves for a few dozen lambdas: its bound is lower.
    const mxArray* lambda = c.args[6].get();
    const double most_points = mxGetNumberOfElements(lambda) == 0 ? 4096 : 65536;
    const mxArray* npts = c.args[2].get();
    if (!is_dense_real_double(npts) || mxGetNumberOfElements(npts) != 1 ||
        !(scalar_of(npts) > most_points)) {
        return false;
    }
    const bool no_penalty = is_dense_real_double(lambda) && mxGetNumberOfElements(lambda) == 1 &&
                            scalar_of(lambda) == 0;
    return !(no_penalty && static_cast<double>(n) < scalar_of(npts));
}

// The inputs of a call that passed the argument checks.
struct Problem {
    double tmin = 0;
    double tmax = 0;
    int64_t npts = 0;
    int64_t n = 0;
    int64_t valdim = 0;
    const double* t = nullptr;
    const double* y = nullptr;
    const double* w = nullptr;  // null: all 1
    bool gcv = false;
    double lambda = 0;
    bool periodic = false;

    double weight(int64_t i) const { return w != nullptr ? w[i] : 1.0; }
    int64_t free_points() const { return periodic ? npts - 3 : npts; }
};

Problem read_problem(const DecodedCall& c)
{
    Problem p;
    p.tmin = scalar_of(c.args[0].get());
    p.tmax = scalar_of(c.args[1].get());
    p.npts = static_cast<int64_t>(scalar_of(c.args[2].get()));
    p.n = static_cast<int64_t>(mxGetNumberOfElements(c.args[3].get()));
    p.valdim = static_cast<int64_t>(mxGetM(c.args[4].get()));
    p.t = doubles_or_null(c.args[3].get());
    p.y = doubles_or_null(c.args[4].get());
    p.w = mxGetNumberOfElements(c.args[5].get()) != 0 ? doubles_or_null(c.args[5].get()) : nullptr;
    p.gcv = mxGetNumberOfElements(c.args[6].get()) == 0;
    p.lambda = p.gcv ? 0.0 : scalar_of(c.args[6].get());
    p.periodic = scalar_of(c.args[7].get()) == 1.0;
    return p;
}

// A closed fit wraps every finite site.
bool site_bad(const Problem& p, double x)
{
    if (p.periodic) {
        return !std::isfinite(x);
    }
    return !std::isfinite(x) || x < p.tmin || x > p.tmax;
}

int64_t positive_weights(const Problem& p)
{
    int64_t count = 0;
    for (int64_t i = 0; i < p.n; ++i) {
        count += p.weight(i) > 0 ? 1 : 0;
    }
    return count;
}

// ---------------------------------------------------------------------------
// The dense reference: min |sqrt(W) (B c - y)|^2 + lambda c' R c in quad
// precision (__float128, 113-bit significand), by Householder reflections
// on the stacked rows, largest rows first. Its own error, about cond^2
// times 1e-34, stays far below any tolerance below even when the penalty
// rows dwarf the data rows or the other way round.

using Real = __float128;
using std::max;
using std::min;

Real qabs(Real x) { return x < 0 ? -x : x; }

Real qsqrt(Real x)
{
    if (!(x > 0)) {
        return 0;
    }
    Real r = std::sqrt(static_cast<long double>(x));
    r = (r + x / r) / 2;
    return (r + x / r) / 2;
}

struct Reference {
    bool ok = false;          // solved, and conditioned well enough to compare
    std::vector<Real> c;      // valdim x npts, column-major like the result
    double cond = 0;          // max |R_jj| / min |R_jj|, a lower bound of cond
    double residual = 0;      // |r|, over every component and the penalty rows
    double norm = 0;          // |R|_F = |A|_F of the stacked rows
};

// Row of the stacked matrix over the free control points, and its
// right-hand side.
struct Row {
    std::vector<Real> a;
    std::vector<Real> b;
    Real norm = 0;
};

// Penalty rows more than this many times larger than the data rows leave
// the fit at its limit, the weighted least-squares line (a closed fit: the
// weighted mean), to about the square of the inverse ratio.
constexpr double kStiffRatio = 1e10;

Reference limit_reference(const Problem& p)
{
    Reference ref;
    Real sw = 0;
    Real st = 0;
    for (int64_t i = 0; i < p.n; ++i) {
        sw += p.weight(i);
        st += p.weight(i) * static_cast<Real>(p.t[i]);
    }
    if (!(sw > 0)) {
        return ref;
    }
    const Real centre = st / sw;
    Real stt = 0;
    for (int64_t i = 0; i < p.n; ++i) {
        const Real d = static_cast<Real>(p.t[i]) - centre;
        stt += p.weight(i) * d * d;
    }
    const Real h = (static_cast<Real>(p.tmax) - p.tmin) / (p.npts - 3);
    const bool line = !p.periodic && stt > 0;
    ref.c.assign(p.npts * p.valdim, 0);
    for (int64_t d = 0; d < p.valdim; ++d) {
        Real sy = 0;
        Real sty = 0;
        for (int64_t i = 0; i < p.n; ++i) {
            const Real y = p.y[i * p.valdim + d];
            sy += p.weight(i) * y;
            sty += p.weight(i) * (static_cast<Real>(p.t[i]) - centre) * y;
        }
        const Real mean = sy / sw;
        const Real slope = line ? sty / stt : 0;
        for (int64_t j = 0; j < p.npts; ++j) {
            const Real at = static_cast<Real>(p.tmin) + (j - 1) * h;
            ref.c[j * p.valdim + d] = mean + slope * (at - centre);
        }
    }
    ref.cond = 1;
    ref.ok = p.periodic || stt > 0;
    return ref;
}

Real wrap(const Problem& p, Real x)
{
    const Real period = static_cast<Real>(p.tmax) - p.tmin;
    Real u = x - p.tmin;
    u -= static_cast<Real>(std::floor(static_cast<long double>(u / period))) * period;
    if (u >= period || u < 0) {
        u = 0;
    }
    return p.tmin + u;
}

Reference solve_reference(const Problem& p, Real lambda)
{
    Reference ref;
    const int64_t m = p.npts - 3;
    const int64_t q = p.free_points();
    const Real h = (static_cast<Real>(p.tmax) - p.tmin) / m;
    const auto column = [&](int64_t j) { return p.periodic ? j % m : j; };
    std::vector<Row> rows;
    for (int64_t i = 0; i < p.n; ++i) {
        const Real wi = p.weight(i);
        if (!(wi > 0)) {
            continue;
        }
        const Real x = p.periodic ? wrap(p, p.t[i]) : static_cast<Real>(p.t[i]);
        const Real u = (x - p.tmin) / h;
        const long double cell = std::floor(static_cast<long double>(u));
        const int64_t k = cell < 0 ? 0 : cell > m - 1 ? m - 1 : static_cast<int64_t>(cell);
        const Real f = u - k;
        const Real g = 1 - f;
        const Real basis[4] = {g * g * g / 6, (3 * f * f * f - 6 * f * f + 4) / 6,
                               (-3 * f * f * f + 3 * f * f + 3 * f + 1) / 6, f * f * f / 6};
        Row r;
        r.a.assign(q, 0);
        const Real s = qsqrt(wi);
        for (int j = 0; j < 4; ++j) {
            r.a[column(k + j)] += s * basis[j];
        }
        for (int64_t d = 0; d < p.valdim; ++d) {
            r.b.push_back(s * static_cast<Real>(p.y[i * p.valdim + d]));
        }
        rows.push_back(std::move(r));
    }
    const size_t ndata = rows.size();
    if (lambda > 0) {
        // s'' runs linearly over an interval from a to b, the second
        // differences over h^2; its squared integral h/3 (a^2 + ab + b^2) is
        // |U (a, b)|^2 with U = sqrt(h/3) [1 1/2; 0 sqrt(3)/2].
        // The coefficients are summed before scaling, so that a wrapped
        // row of a closed fit (points folded onto each other) cancels
        // exactly where it should.
        const Real scale = qsqrt(lambda * h / 3) / (h * h);
        const Real first[4] = {1, -1.5, 0, 0.5};
        const Real second[4] = {0, 1, -2, 1};
        for (int64_t k = 0; k < m; ++k) {
            for (const Real* coef : {first, second}) {
                Row r;
                r.a.assign(q, 0);
                for (int j = 0; j < 4; ++j) {
                    r.a[column(k + j)] += coef[j];
                }
                const Real factor = coef == first ? scale : scale * qsqrt(Real(3)) / 2;
                for (Real& v : r.a) {
                    v *= factor;
                }
                r.b.assign(p.valdim, 0);
                rows.push_back(std::move(r));
            }
        }
    }
    Real data_norm = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        Real s = 0;
        for (Real v : rows[i].a) {
            s = max(s, qabs(v));
        }
        rows[i].norm = s;
        if (i < ndata) {
            data_norm = max(data_norm, s);
        }
    }
    if (lambda > 0 && rows.back().norm > kStiffRatio * data_norm) {
        return limit_reference(p);
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Row& x, const Row& y) { return x.norm > y.norm; });
    const size_t nr = rows.size();
    if (nr < static_cast<size_t>(q)) {
        return ref;
    }
    // Householder QR, column by column; rows[i].b carries Q' y along.
    for (int64_t j = 0; j < q; ++j) {
        Real squares = 0;
        for (size_t i = j; i < nr; ++i) {
            squares += rows[i].a[j] * rows[i].a[j];
        }
        const Real norm = qsqrt(squares);
        if (norm == 0) {
            return ref;
        }
        const Real alpha = rows[j].a[j] > 0 ? -norm : norm;
        std::vector<Real> v(nr, 0);
        for (size_t i = j; i < nr; ++i) {
            v[i] = rows[i].a[j];
        }
        v[j] -= alpha;
        Real vv = 0;
        for (size_t i = j; i < nr; ++i) {
            vv += v[i] * v[i];
        }
        if (vv == 0) {
            continue;
        }
        for (int64_t col = j; col < q; ++col) {
            Real dot = 0;
            for (size_t i = j; i < nr; ++i) {
                dot += v[i] * rows[i].a[col];
            }
            const Real f = 2 * dot / vv;
            for (size_t i = j; i < nr; ++i) {
                rows[i].a[col] -= f * v[i];
            }
        }
        for (int64_t d = 0; d < p.valdim; ++d) {
            Real dot = 0;
            for (size_t i = j; i < nr; ++i) {
                dot += v[i] * rows[i].b[d];
            }
            const Real f = 2 * dot / vv;
            for (size_t i = j; i < nr; ++i) {
                rows[i].b[d] -= f * v[i];
            }
        }
    }
    Real dmax = 0;
    Real dmin = rows[0].a[0] * rows[0].a[0] + 1;
    for (int64_t j = 0; j < q; ++j) {
        dmax = max(dmax, qabs(rows[j].a[j]));
        dmin = min(dmin, qabs(rows[j].a[j]));
    }
    ref.cond = dmin > 0 ? static_cast<double>(dmax / dmin) : INFINITY;
    if (!(ref.cond < 1e12)) {
        return ref;
    }
    Real squares = 0;
    for (int64_t j = 0; j < q; ++j) {
        for (int64_t k = j; k < q; ++k) {
            squares += rows[j].a[k] * rows[j].a[k];
        }
    }
    ref.norm = static_cast<double>(qsqrt(squares));
    squares = 0;
    for (size_t i = q; i < nr; ++i) {
        for (int64_t d = 0; d < p.valdim; ++d) {
            squares += rows[i].b[d] * rows[i].b[d];
        }
    }
    ref.residual = static_cast<double>(qsqrt(squares));
    std::vector<Real> free(q * p.valdim);
    for (int64_t d = 0; d < p.valdim; ++d) {
        for (int64_t j = q - 1; j >= 0; --j) {
            Real s = rows[j].b[d];
            for (int64_t k = j + 1; k < q; ++k) {
                s -= rows[j].a[k] * free[k * p.valdim + d];
            }
            free[j * p.valdim + d] = s / rows[j].a[j];
        }
    }
    ref.c.resize(p.npts * p.valdim);
    for (int64_t j = 0; j < p.npts; ++j) {
        for (int64_t d = 0; d < p.valdim; ++d) {
            ref.c[j * p.valdim + d] = free[column(j) * p.valdim + d];
        }
    }
    ref.ok = true;
    return ref;
}

// The engine counts sites that coincide up to rounding as one (what is left
// of them below 1e-8 of an interval's scale joins the residual: sites
// within about 1e-8 h of each other, or of weight below about 1e-16 of
// their neighbours'), which the exact minimiser does not. Problems with
// such sites, by a wide margin, are not compared.
bool merges_sites(const Problem& p)
{
    const double period = p.tmax - p.tmin;
    const double h = period / static_cast<double>(p.npts - 3);
    std::vector<double> at;
    double wmin = INFINITY;
    double wmax = 0;
    for (int64_t i = 0; i < p.n; ++i) {
        const double w = p.weight(i);
        if (w > 0) {
            double x = p.t[i];
            if (p.periodic) {
                x = p.tmin + (x - p.tmin) - std::floor((x - p.tmin) / period) * period;
            }
            at.push_back(x);
            wmin = std::min(wmin, w);
            wmax = std::max(wmax, w);
        }
    }
    if (wmax > 1e12 * wmin) {
        return true;
    }
    std::sort(at.begin(), at.end());
    for (size_t i = 1; i < at.size(); ++i) {
        const double gap = at[i] - at[i - 1];
        if (gap > 0 && gap < 1e-6 * h) {
            return true;
        }
    }
    if (p.periodic && at.size() > 1) {
        const double seam = at.front() + period - at.back();
        if (seam < 1e-6 * h) {
            return true;
        }
    }
    return false;
}

// Small problems with tame numbers: the reference can be formed and its
// rounding stays far below the tolerance.
bool comparable(const Problem& p)
{
    if (p.npts > 24 || p.n > 64 || p.valdim > 3 || p.n == 0) {
        return false;
    }
    const double width = p.tmax - p.tmin;
    if (!(std::fabs(p.tmin) <= 1e6 * width && width >= 1e-100 && width <= 1e100)) {
        return false;
    }
    for (int64_t i = 0; i < p.n; ++i) {
        if (std::fabs(p.t[i] - p.tmin) > 8 * width || !(p.weight(i) <= 1e100) ||
            (p.weight(i) > 0 && p.weight(i) < 1e-100)) {
            return false;
        }
    }
    double largest = 0;
    for (int64_t i = 0; i < p.n * p.valdim; ++i) {
        if (!(std::fabs(p.y[i]) <= 1e100)) {
            return false;
        }
        largest = std::max(largest, std::fabs(p.y[i]));
    }
    // Samples near the subnormals lose their relative accuracy in any
    // double arithmetic.
    return (largest == 0 || largest >= 1e-100) && !merges_sites(p);
}

// The largest control point of the reference or sample, whichever is
// larger: samples that nearly cancel leave a small fit with rounding
// errors of their own size.
double scale_of(const Problem& p, const std::vector<Real>& ref)
{
    Real scale = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
        scale = max(scale, qabs(ref[i]));
    }
    for (int64_t i = 0; i < p.n * p.valdim; ++i) {
        scale = max(scale, static_cast<Real>(std::fabs(p.y[i])));
    }
    return static_cast<double>(scale);
}

// Largest |difference| relative to that scale (absolute when it is 0).
double difference(const Problem& p, const double* c, const std::vector<Real>& ref)
{
    Real diff = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
        diff = max(diff, qabs(static_cast<Real>(c[i]) - ref[i]));
    }
    const double scale = scale_of(p, ref);
    return static_cast<double>(scale > 0 ? diff / scale : diff);
}

void check_against_reference(const Problem& p, const double* c, Real lambda, double condest)
{
    if (!comparable(p)) {
        return;
    }
    const Reference ref = solve_reference(p, lambda);
    if (!ref.ok) {
        return;
    }
    // An orthogonal solve in double is off by about the condition number
    // times the rounding unit, plus, where the samples leave a residual r,
    // its square times |r| / |A| (the rounding of the rows moves the
    // least-squares solution by that much whatever the method); the
    // engine's estimate may fall short of the true condition number by a
    // modest factor.
    const double cond = std::max(ref.cond, condest);
    const double scale = scale_of(p, ref.c);
    const double residual_term =
        ref.norm > 0 && scale > 0 ? cond * cond * DBL_EPSILON * ref.residual / (ref.norm * scale) : 0.0;
    const double tol = 1e-9 + 1e3 * cond * DBL_EPSILON + residual_term;
    const double diff = difference(p, c, ref.c);
    if (std::getenv("QUVO_FUZZ_VERBOSE") != nullptr) {
        std::fprintf(stderr,
                     "quvo fuzz: reference (cond %.3g, engine's estimate %.3g, difference %.3g, allowed %.3g), "
                     "control points:\n",
                     ref.cond, condest, diff, tol);
        for (size_t i = 0; i < ref.c.size(); ++i) {
            std::fprintf(stderr, "  %24.17g %24.17Lg\n", c[i], static_cast<long double>(ref.c[i]));
        }
    }
    char what[160];
    std::snprintf(what, sizeof what, "the control points differ from the dense solve by %.3g (allowed %.3g)",
                  diff, tol);
    FUZZ_CHECK(diff <= tol, what);
}

void check_accepted(const DecodedCall& c, const CallOutcome& r, const Problem& p, const double* info)
{
    const double* cp = mxGetPr(r.outputs[0].get());
    const int64_t count = p.valdim * p.npts;
    for (int64_t i = 0; i < count; ++i) {
        FUZZ_CHECK(std::isfinite(cp[i]), "an accepted fit has a control point that is not finite");
    }
    if (p.periodic) {
        for (int64_t k = 0; k < 3 * p.valdim; ++k) {
            FUZZ_CHECK(cp[count - 3 * p.valdim + k] == cp[k],
                       "the last three control points of a closed fit differ from the first three");
        }
    }
    for (int64_t i = 0; i < p.n; ++i) {
        FUZZ_CHECK(!site_bad(p, p.t[i]), "a fit accepted a site outside the domain");
        FUZZ_CHECK(p.weight(i) >= 0 && std::isfinite(p.weight(i)), "a fit accepted a bad weight");
    }
    for (int64_t i = 0; i < p.n * p.valdim; ++i) {
        FUZZ_CHECK(std::isfinite(p.y[i]), "a fit accepted a sample that is not finite");
    }
    Real lambda = p.lambda;
    double condest = 1e8;
    if (info != nullptr) {
        FUZZ_CHECK(info[5] == 1, "info names no known method");
        FUZZ_CHECK(info[1] >= 0 && std::isfinite(info[1]), "info's lambda is not finite and >= 0");
        if (!p.gcv) {
            FUZZ_CHECK(info[1] == p.lambda, "info's lambda is not the one given");
        }
        const double pos = static_cast<double>(positive_weights(p));
        const double free = static_cast<double>(p.free_points());
        // The trace of the influence matrix, formed from the factor, may be
        // off by about cond^2 times the rounding unit.
        const double cond = std::isfinite(info[8]) && info[8] >= 1 ? info[8] : 1;
        char what[160];
        if (!p.gcv && p.lambda == 0) {
            // An accepted plain fit has full rank: the influence matrix is a
            // projection onto as many dimensions as there are free points.
            const double tol = 1e-9 * free + 1e3 * DBL_EPSILON * cond * cond;
            std::snprintf(what, sizeof what, "info's edf %.17g is not the %g free points (allowed %.3g)",
                          info[2], free, tol);
            FUZZ_CHECK(std::fabs(info[2] - free) <= tol, what);
        } else {
            const double most = std::min(pos, free);
            const double tol = 1e-9 * most + 1e3 * DBL_EPSILON * cond * cond;
            std::snprintf(what, sizeof what, "info's edf %.17g lies outside [0, %g] (allowed %.3g beyond)",
                          info[2], most, tol);
            FUZZ_CHECK(info[2] >= -tol && info[2] <= most + tol, what);
        }
        std::snprintf(what, sizeof what, "info's weighted RMS residual %.17g is not a number >= 0", info[4]);
        FUZZ_CHECK(info[4] >= 0, what);
        lambda = info[1];
        if (std::isfinite(info[8]) && info[8] > 0) {
            condest = info[8];
        }
    }
    (void)c;
    if (!p.gcv || info != nullptr) {
        check_against_reference(p, cp, lambda, condest);
    }
}

// A refusal given back through info: the data must hold what it names.
void check_status(const Problem& p, const double* cp, const double* info)
{
    const int status = static_cast<int>(info[0]);
    FUZZ_CHECK(info[0] == status && status >= 1 && status < kStatusCount, "info's status is not known");
    const int64_t count = status == 3 || status == 4 ? 0 : p.valdim * p.npts;
    for (int64_t i = 0; i < count; ++i) {
        FUZZ_CHECK(std::isnan(cp[i]), "a refused fit left control points that are not NaN");
    }
    const int64_t first = static_cast<int64_t>(info[6]) - 1;
    switch (status) {
    case 1: {
        char what[160];
        std::snprintf(what, sizeof what, "the site named outside the domain, t(%lld) = %.17g, is not",
                      static_cast<long long>(first + 1), first >= 0 && first < p.n ? p.t[first] : NAN);
        FUZZ_CHECK(first >= 0 && first < p.n && site_bad(p, p.t[first]), what);
        int64_t bad = 0;
        for (int64_t i = 0; i < p.n; ++i) {
            bad += site_bad(p, p.t[i]) ? 1 : 0;
        }
        FUZZ_CHECK(info[7] == static_cast<double>(bad), "the count of sites outside is wrong");
        break;
    }
    case 2: {
        bool finite = true;
        FUZZ_CHECK(first >= 0 && first < p.n, "the column named with a bad sample is out of range");
        for (int64_t d = 0; d < p.valdim; ++d) {
            finite = finite && std::isfinite(p.y[first * p.valdim + d]);
        }
        FUZZ_CHECK(!finite, "the column named with a bad sample is finite");
        break;
    }
    case 3:
        FUZZ_CHECK(first >= 0 && first < p.n && !(p.weight(first) >= 0 && std::isfinite(p.weight(first))),
                   "the weight named bad is not");
        break;
    case 4:
        FUZZ_CHECK(info[6] == static_cast<double>(positive_weights(p)),
                   "the count of sites of positive weight is wrong");
        FUZZ_CHECK(info[6] < info[7], "too few sites refused with enough of them");
        break;
    case 5:
        FUZZ_CHECK(info[8] > 1e8 || !std::isfinite(info[8]),
                   "ill-conditioned refusal with an estimate within the bound");
        break;
    default:
        break;
    }
}

// Without inputs the engine gives its facts: names as character codes,
// joined by spaces, and one value per name.
void check_facts(const DecodedCall& c, const CallOutcome& r)
{
    const mxArray* names = r.outputs[0].get();
    FUZZ_CHECK(is_dense_real_double(names) && mxGetM(names) == 1, "the facts' names are not a row");
    size_t words = 1;
    const double* text = mxGetPr(names);
    for (size_t i = 0; i < mxGetN(names); ++i) {
        FUZZ_CHECK(text[i] == ' ' || text[i] == '_' || (text[i] >= 'a' && text[i] <= 'z') ||
                       (text[i] >= '0' && text[i] <= '9'),
                   "a fact's name holds a character other than a-z, 0-9 and _");
        words += text[i] == ' ' ? 1 : 0;
    }
    if (c.nlhs == 2) {
        const mxArray* values = r.outputs[1].get();
        FUZZ_CHECK(is_dense_real_double(values) && dims_of(values) == (std::vector<size_t>{1, words}),
                   "the facts' values are not one row of one value per name");
    }
}

void check_success(const DecodedCall& c, const CallOutcome& r)
{
    if (c.args.empty()) {
        check_facts(c, r);
        return;
    }
    const Problem p = read_problem(c);
    const mxArray* out = r.outputs[0].get();
    FUZZ_CHECK(is_dense_real_double(out), "the control points are not a real double matrix");
    const double* info = nullptr;
    if (c.nlhs == 2) {
        const mxArray* i = r.outputs[1].get();
        FUZZ_CHECK(is_dense_real_double(i) && dims_of(i) == (std::vector<size_t>{1, kInfoLength}),
                   "info is not a 1 x 9 real double row");
        info = mxGetPr(i);
    }
    // Bad weights and too few sites are refused before the result is
    // created: no control points then.
    const bool screened = info != nullptr && (info[0] == 3 || info[0] == 4);
    const std::vector<size_t> dims =
        screened ? std::vector<size_t>{0, 0} : std::vector<size_t>{size_t(p.valdim), size_t(p.npts)};
    FUZZ_CHECK(dims_of(out) == dims, "the control points are not valdim x npts (0 x 0 when screened out)");
    if (info != nullptr && info[0] != 0) {
        check_status(p, mxGetPr(out), info);
        return;
    }
    check_accepted(c, r, p, info);
}

void check_refusal(const DecodedCall& c, const CallOutcome& r)
{
    FUZZ_CHECK((c.args.size() == 8 || c.args.empty()) == (r.message != kInputCount),
               "input count and its message disagree");
    if (r.message == kOutputCount) {
        FUZZ_CHECK(c.nlhs < 1 || c.nlhs > 2, "output-count message for one or two outputs");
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
        DecodedCall c = decode_call(data, size, kShape);
        if (unbounded_work(c)) {
            return 0;
        }
        describe_inputs(c.inputs());
        const size_t before = mexhost_arrays_alive();
        const CallOutcome r = call_entry(mexFunction, c.nlhs, c.inputs());
        check_call(r, c.nlhs, kKnown, before);
        if (r.ok) {
            check_success(c, r);
        } else {
            check_refusal(c, r);
        }
    }
    check_host_empty();
    return 0;
}
