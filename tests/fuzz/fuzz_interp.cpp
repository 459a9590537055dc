// libFuzzer harness of quvo_interp_engine, linked with the module's own
// sources. Besides the properties every call has, an accepted call must
// return finite control points of the grid's shape that satisfy, in long
// double, every equation defining them: along each axis the value rows
// (c_i + 4 c_{i+1} + c_{i+2}) / 6 = y_i and the two rows of its end
// condition, applied axis after axis (the tensor product), with periodic
// axes wrapping exactly; a refusal reported through the status must name
// what the inputs really hold.
//
// Input grammar, byte by byte from the front (a read past the end gives 0,
// and 0 always picks the most natural choice, so that every input is a
// meaningful call):
//   outputs: (b % 4 + 1) % 4, so 0 gives one
//   argument count: 6 below 224, else b % 8
//   axes: 1 + b % 4; valdim: kValdims[b % 8]
//   per axis: samples (below 200 kSampleCounts[b % 10], else a long line
//   from kLongCounts), ends (below 240 b % 4, else a bad code from
//   kBadEnds), domain (below 200 a tame one from b, else an extreme one)
//   samples: a mode byte (below 128 a smooth wave at a scale from
//   kScales[b % 5], below 200 one pool byte per sample, below 232 the wave
//   with a NaN or an infinity at a place read next, else the wave at a
//   scale near the largest double), then a byte for the last sample of
//   every line along periodic axes (below 200 the first one exactly, else
//   moved by b - 200 units of the rounding of the largest sample)
//   slopes: below 160 none, below 224 valdim x 2 from the pool, else a
//   near miss (b % 3: one row more, 1 x 2, a NaN)
//   then one byte per argument: below 232 as built, else replaced by
//   one of 8 other forms of it (b % 8: single, int32, complex, sparse, char,
//   empty, a column of its elements, a structure)
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_call.h"
#include "mex.h"

using namespace quvo_fuzz;
using mexhost::ArrayPtr;

namespace {

const char* const kInputCount = "Six input arguments are required.";
const char* const kOutputCount = "One or two output arguments are required.";
const char* const kStatusMessages[] = {
    "",
    "The samples must be finite.",
    "The first and last samples along a periodic axis must agree.",
    "The control points overflow: the samples are too large.",
};

KnownMessages interp_messages()
{
    KnownMessages known = {
        {kInputCount, Stage::Check},
        {kOutputCount, Stage::Check},
        {"Value shape must be a row of 2 to 5 whole numbers: valdim, then the samples of each axis.",
         Stage::Check},
        {"Value shape must hold a valdim from 1 to 2147483647 and 2 to 2147483645 samples per axis.",
         Stage::Check},
        {"Values tmin and tmax must hold one bound per axis.", Stage::Check},
        {"The domain must be finite with tmin < tmax on every axis.", Stage::Check},
        {"The domain is too wide: tmax - tmin overflows.", Stage::Check},
        {"The knot spacing (tmax - tmin) / (n - 1) is too small to be a normal double.", Stage::Check},
        {"Value y must hold prod(shape) samples.", Stage::Check},
        {"Value ends must hold one code 0 to 3 per axis.", Stage::Check},
        {"Value slopes must be empty, or valdim x 2 and finite with clamped ends in 1-D.", Stage::Check},
        {kStatusMessages[1], Stage::Check},
        {kStatusMessages[2], Stage::Check},
        {kStatusMessages[3], Stage::AfterOutputs},
        // Before the outputs (the memory check) or after them (the
        // kernel's own scratch).
        {"Not enough memory for this call.", Stage::AfterOutputs},
        {"Out of memory.", Stage::Host},
    };
    add_named(known, "Value %s must be a real scalar.", {"tmin", "tmax", "y", "shape", "ends", "slopes"});
    add_named(known, "Value %s must not be sparse.", {"tmin", "tmax", "y", "shape", "ends", "slopes"});
    return known;
}

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

const int64_t kValdims[] = {1, 2, 3, 9, 1, 8, 0, 4};
const int64_t kSampleCounts[] = {5, 2, 3, 4, 6, 7, 9, 17, 12, 33};
// Lines long enough to be solved in joined segments.
const int64_t kLongCounts[] = {16404, 16405, 16500, 19999, 17000};
const double kBadEnds[] = {4, -1, 0.5, NAN, 1e10, 3.0000000000000004, -0.0, 2};
const double kTameMin[] = {0, -1, 1e4, 3.5};
const double kTameWidth[] = {1, 2.5, 1e-10, 1e3};
const double kWildMin[] = {-1e300, 1e-300, NAN, INFINITY, -INFINITY, 0, -1.7976931348623157e308, 5e-324};
const double kWildWidth[] = {1e-300, 1e300, 0, -1, 1.7976931348623157e308, NAN, 5e-324, 1e-305};
const double kScales[] = {1, 1e-300, 1e300, 0, 1e6};
const double kPool[] = {0, 1, -1, 0.5, 3, 1e10, -7.25, 1e-10, 2, -0.0, 1e300, -1e300, 4, 0.125, 5e-324, 100};
constexpr size_t kPoolSize = sizeof kPool / sizeof kPool[0];

// What the grammar builds, before the mutations.
struct Problem {
    int32_t axes = 1;
    int64_t valdim = 1;
    int64_t n[4] = {5, 5, 5, 5};
    double ends[4] = {0, 0, 0, 0};
    double tmin[4] = {0, 0, 0, 0};
    double tmax[4] = {1, 1, 1, 1};
    std::vector<double> y;
    std::vector<double> slopes;
    size_t slope_rows = 0;
    size_t slope_cols = 0;
    int64_t count() const
    {
        int64_t c = valdim;
        for (int32_t k = 0; k < axes; ++k) {
            c *= n[k];
        }
        return c;
    }
};

// Calls whose results would be too large to build or check quickly under
// the sanitizers become smaller, keeping a long line where there is one:
// the long lines are for the joins of segments, not for the size.
constexpr int64_t kMostSamples = 20000;

void shrink(Problem& p)
{
    int32_t longest = 0;
    for (int32_t k = 1; k < p.axes; ++k) {
        longest = p.n[k] > p.n[longest] ? k : longest;
    }
    for (int32_t k = 0; k < p.axes && p.count() > kMostSamples; ++k) {
        if (k != longest) {
            p.n[k] = 2;
        }
    }
    if (p.count() > kMostSamples) {
        p.valdim = 1;
    }
    while (p.count() > kMostSamples) {
        p.n[longest] = p.n[longest] / 2 > 2 ? p.n[longest] / 2 : 2;
    }
}

Problem decode(Reader& in, int& nlhs, int& nargs)
{
    Problem p;
    nlhs = (in.byte() % 4 + 1) % 4;
    const uint8_t count = in.byte();
    nargs = count < 224 ? 6 : count % 8;
    p.axes = 1 + in.byte() % 4;
    p.valdim = kValdims[in.byte() % 8];
    for (int32_t k = 0; k < p.axes; ++k) {
        const uint8_t b = in.byte();
        p.n[k] = b < 200 ? kSampleCounts[b % 10] : kLongCounts[b % 5];
        const uint8_t e = in.byte();
        p.ends[k] = e < 240 ? e % 4 : kBadEnds[e % 8];
        const uint8_t d = in.byte();
        if (d < 200) {
            p.tmin[k] = kTameMin[d % 4];
            p.tmax[k] = p.tmin[k] + kTameWidth[(d / 4) % 4];
        } else {
            p.tmin[k] = kWildMin[d % 8];
            p.tmax[k] = p.tmin[k] + kWildWidth[(d / 8) % 8];
        }
    }
    shrink(p);
    const int64_t total = p.count();
    p.y.resize(static_cast<size_t>(total < 0 ? 0 : total));
    const uint8_t mode = in.byte();
    double scale = mode < 128 ? kScales[mode % 5] : mode >= 232 ? 1.7976931348623157e308 / (1 + mode % 4) : 1.0;
    for (size_t i = 0; i < p.y.size(); ++i) {
        p.y[i] = mode >= 128 && mode < 200 ? kPool[in.byte() % kPoolSize]
                                           : scale * std::sin(0.37 * static_cast<double>(i) + 1.0);
    }
    if (mode >= 200 && mode < 232 && !p.y.empty()) {
        const size_t at = (static_cast<size_t>(in.byte()) * 7919) % p.y.size();
        p.y[at] = mode % 3 == 0 ? NAN : mode % 3 == 1 ? INFINITY : -INFINITY;
    }
    // Periodic axes: the last slab repeats the first, exactly or moved.
    const uint8_t seam = in.byte();
    double largest = 0;
    for (double v : p.y) {
        largest = std::fabs(v) > largest ? std::fabs(v) : largest;
    }
    for (int32_t k = 0; k < p.axes && total > 0; ++k) {
        if (p.ends[k] != 2) {
            continue;
        }
        int64_t inner = p.valdim;
        for (int32_t j = 0; j < k; ++j) {
            inner *= p.n[j];
        }
        const int64_t outer = total / (inner * p.n[k]);
        for (int64_t b = 0; b < outer; ++b) {
            for (int64_t a = 0; a < inner; ++a) {
                const size_t first = static_cast<size_t>(b * p.n[k] * inner + a);
                const size_t last = first + static_cast<size_t>((p.n[k] - 1) * inner);
                p.y[last] = p.y[first];
                if (seam >= 200 && a == 0 && b == 0) {
                    p.y[last] += (seam - 200) * DBL_EPSILON * largest;
                }
            }
        }
    }
    const uint8_t s = in.byte();
    if (s >= 160) {
        p.slope_rows = static_cast<size_t>(p.valdim);
        p.slope_cols = 2;
        if (s >= 224) {
            switch (s % 3) {
            case 0: p.slope_rows += 1; break;
            case 1: p.slope_rows = 1; break;
            default: break;
            }
        }
        p.slopes.resize(p.slope_rows * p.slope_cols);
        for (double& v : p.slopes) {
            v = kPool[in.byte() % kPoolSize];
        }
        if (s >= 224 && s % 3 == 2 && !p.slopes.empty()) {
            p.slopes[0] = NAN;
        }
    }
    return p;
}

std::vector<ArrayPtr> build(const Problem& p, Reader& in, int nargs)
{
    const size_t d = static_cast<size_t>(p.axes);
    std::vector<double> shape = {static_cast<double>(p.valdim)};
    std::vector<size_t> ydims = {static_cast<size_t>(p.valdim)};
    for (int32_t k = 0; k < p.axes; ++k) {
        shape.push_back(static_cast<double>(p.n[k]));
        ydims.push_back(static_cast<size_t>(p.n[k]));
    }
    std::vector<ArrayPtr> args;
    args.push_back(mexhost::make_double({1, d}, std::vector<double>(p.tmin, p.tmin + d)));
    args.push_back(mexhost::make_double({1, d}, std::vector<double>(p.tmax, p.tmax + d)));
    args.push_back(mexhost::make_double(ydims, p.y));
    args.push_back(mexhost::make_double({1, shape.size()}, shape));
    args.push_back(mexhost::make_double({1, d}, std::vector<double>(p.ends, p.ends + d)));
    args.push_back(mexhost::make_double({p.slope_rows, p.slope_cols}, p.slopes));
    for (size_t i = 0; i < args.size(); ++i) {
        const uint8_t b = in.byte();
        if (b < 232) {
            continue;
        }
        const std::vector<double> values = mexhost::doubles_of(args[i].get());
        const std::vector<size_t> dims = mexhost::dims_of(args[i].get());
        const double first = values.empty() ? 0.0 : values[0];
        switch (b % 8) {
        case 0: {
            std::vector<float> f(values.begin(), values.end());
            args[i] = mexhost::make_single(dims, f);
            break;
        }
        case 1: {
            const bool fits = first > -2147483648.0 && first < 2147483648.0;
            args[i] = mexhost::make_int32({1, 1}, {fits ? static_cast<int32_t>(first) : 7});
            break;
        }
        case 2: args[i] = mexhost::make_complex({1, 1}, {first}, {1.0}); break;
        case 3: args[i] = mexhost::make_sparse(1, 1, {0, 1}, {0}, {first}); break;
        case 4: args[i] = mexhost::make_string("natural"); break;
        case 5: args[i] = mexhost::make_double({0, 0}); break;
        case 6: args[i] = mexhost::make_double({values.size(), 1}, values); break;  // a column
        default: args[i] = mexhost::make_scalar_struct({{"tmin", first}}); break;
        }
    }
    while (static_cast<int>(args.size()) > nargs) {
        args.pop_back();
    }
    while (static_cast<int>(args.size()) < nargs) {
        args.push_back(mexhost::make_scalar(1.0));
    }
    return args;
}

// The inputs of a call the engine accepted, read back as it read them.
struct Accepted {
    int32_t axes = 0;
    int64_t valdim = 0;
    int64_t n[4] = {0, 0, 0, 0};
    int32_t ends[4] = {0, 0, 0, 0};
    double h[4] = {0, 0, 0, 0};
    const double* y = nullptr;
    const double* slopes = nullptr;  // valdim x 2, or null
    int64_t count = 0;
};

Accepted read_accepted(const std::vector<ArrayPtr>& args)
{
    Accepted a;
    const std::vector<double> shape = mexhost::doubles_of(args[3].get());
    a.valdim = static_cast<int64_t>(shape[0]);
    a.axes = static_cast<int32_t>(shape.size() - 1);
    const double* lo = mxGetPr(args[0].get());
    const double* hi = mxGetPr(args[1].get());
    const double* ends = mxGetPr(args[4].get());
    a.count = a.valdim;
    for (int32_t k = 0; k < a.axes; ++k) {
        a.n[k] = static_cast<int64_t>(shape[k + 1]);
        a.ends[k] = static_cast<int32_t>(ends[k]);
        a.h[k] = (hi[k] - lo[k]) / static_cast<double>(a.n[k] - 1);
        a.count *= a.n[k];
    }
    a.y = doubles_or_null(args[2].get());
    a.slopes = mxGetNumberOfElements(args[5].get()) != 0 ? mxGetPr(args[5].get()) : nullptr;
    return a;
}

using Real = long double;

// The defining rows of one axis applied to every line of it: the n value
// rows, then the two rows of the end condition, each divided by the sum of
// its coefficients' magnitudes (so that a rounding of the control points
// shows at its own size whatever the row).
std::vector<Real> apply_axis(const std::vector<Real>& v, int64_t inner, int64_t n, int64_t outer, int32_t ends)
{
    const int64_t N = n + 2;
    std::vector<Real> r(v.size());
    for (int64_t b = 0; b < outer; ++b) {
        for (int64_t a = 0; a < inner; ++a) {
            const auto c = [&](int64_t i) { return v[(b * N + i) * inner + a]; };
            Real* out = &r[b * N * inner + a];
            for (int64_t i = 0; i < n; ++i) {
                out[i * inner] = (c(i) + 4 * c(i + 1) + c(i + 2)) / 6;
            }
            Real first = 0;
            Real last = 0;
            const auto d2 = [&](int64_t i) { return (c(i) - 2 * c(i + 1) + c(i + 2)) / 4; };
            const auto d3 = [&](int64_t i) { return (-c(i) + 3 * c(i + 1) - 3 * c(i + 2) + c(i + 3)) / 8; };
            const auto d4 = [&](int64_t i) {
                return (c(i) - 4 * c(i + 1) + 6 * c(i + 2) - 4 * c(i + 3) + c(i + 4)) / 16;
            };
            switch (ends) {
            case 0:
                if (n == 2) {
                    first = d2(0);
                    last = d2(1);
                } else if (n == 3) {
                    first = d3(0);
                    last = d3(1);
                } else {
                    first = d4(0);
                    last = d4(n - 3);
                }
                break;
            case 1:
                first = d2(0);
                last = d2(n - 1);
                break;
            case 2:
                first = c(n - 1) - c(0);
                last = c(n) - c(1);
                break;
            default:
                first = (c(2) - c(0)) / 2;
                last = (c(n + 1) - c(n - 1)) / 2;
                break;
            }
            out[n * inner] = first;
            out[(n + 1) * inner] = last;
        }
    }
    return r;
}

void check_control_points(const Accepted& a, const double* cp)
{
    int64_t total = a.valdim;
    for (int32_t k = 0; k < a.axes; ++k) {
        total *= a.n[k] + 2;
    }
    Real scale = 0;
    for (int64_t i = 0; i < total; ++i) {
        FUZZ_CHECK(std::isfinite(cp[i]), "an accepted call has a control point that is not finite");
        scale = std::max(scale, std::fabs(static_cast<Real>(cp[i])));
    }
    for (int64_t i = 0; i < a.count; ++i) {
        FUZZ_CHECK(std::isfinite(a.y[i]), "a call accepted a sample that is not finite");
        scale = std::max(scale, std::fabs(static_cast<Real>(a.y[i])));
    }
    // Periodic axes wrap exactly: the last three control points of every
    // line are the first three.
    int64_t inner = a.valdim;
    for (int32_t k = 0; k < a.axes; ++k) {
        const int64_t N = a.n[k] + 2;
        const int64_t outer = total / (inner * N);
        if (a.ends[k] == 2) {
            for (int64_t b = 0; b < outer; ++b) {
                for (int64_t j = 0; j < 3; ++j) {
                    for (int64_t x = 0; x < inner; ++x) {
                        const double head = cp[(b * N + j) * inner + x];
                        const double tail = cp[(b * N + a.n[k] - 1 + j) * inner + x];
                        FUZZ_CHECK(std::memcmp(&head, &tail, sizeof head) == 0,
                                   "a periodic axis does not wrap its control points exactly");
                    }
                }
            }
        }
        inner *= N;
    }
    // Samples near the subnormals keep no relative accuracy in any double
    // arithmetic; the equations are checked on the others.
    if (!(scale == 0 || (scale > 1e-280 && scale < 1e290))) {
        return;
    }
    if (a.axes == 1 && a.ends[0] == 3 && a.slopes != nullptr) {
        for (int64_t k = 0; k < 2 * a.valdim; ++k) {
            scale = std::max(scale, std::fabs(static_cast<Real>(a.h[0]) * a.slopes[k]));
        }
    }
    // The clamped terms h * slope may bring a zero scale into the
    // subnormals too (zero samples, a tiny spacing).
    if (!(scale == 0 || (scale > 1e-280 && scale < 1e290))) {
        return;
    }
    std::vector<Real> r(cp, cp + total);
    inner = a.valdim;
    for (int32_t k = 0; k < a.axes; ++k) {
        const int64_t N = a.n[k] + 2;
        r = apply_axis(r, inner, a.n[k], total / (inner * N), a.ends[k]);
        inner *= N;
    }
    // What the rows must give: the samples where every axis has a value
    // row, the clamped terms h a and h b of a 1-D problem, zero elsewhere.
    Real worst = 0;
    int64_t worst_at = -1;
    for (int64_t i = 0; i < total; ++i) {
        int64_t rest = i / a.valdim;
        const int64_t v = i % a.valdim;
        int64_t sample = 0;
        int64_t stride = a.valdim;
        bool value_rows = true;
        int64_t end_row = -1;
        for (int32_t k = 0; k < a.axes; ++k) {
            const int64_t j = rest % (a.n[k] + 2);
            rest /= a.n[k] + 2;
            value_rows = value_rows && j < a.n[k];
            end_row = j >= a.n[k] ? j - a.n[k] : end_row;
            sample += j * stride;
            stride *= a.n[k];
        }
        Real expected = 0;
        if (value_rows) {
            expected = a.y[sample + v];
        } else if (a.axes == 1 && a.ends[0] == 3 && a.slopes != nullptr) {
            expected = static_cast<Real>(a.h[0]) * a.slopes[end_row * a.valdim + v];
        }
        const Real diff = std::fabs(r[i] - expected);
        if (diff > worst) {
            worst = diff;
            worst_at = i;
        }
    }
    // Periodic lines take their first sample for the last one, which may
    // differ by the tolerance of the periodic ends.
    const Real tol = (64.0L * a.axes + 8) * DBL_EPSILON * scale;
    if (std::getenv("QUVO_FUZZ_VERBOSE") != nullptr) {
        std::fprintf(stderr, "quvo fuzz: worst residual %.3Lg at %lld (allowed %.3Lg)\n", worst,
                     static_cast<long long>(worst_at), tol);
    }
    char what[200];
    std::snprintf(what, sizeof what,
                  "the control points miss their equations by %.3Lg at element %lld (allowed %.3Lg)", worst,
                  static_cast<long long>(worst_at), tol);
    FUZZ_CHECK(worst <= tol, what);
}

// A refusal through the status: the data hold what it names.
void check_status(const Accepted& a, const double* status)
{
    const int s = static_cast<int>(status[0]);
    FUZZ_CHECK(status[0] == s && s >= 1 && s <= 3, "the status is not known");
    if (s == 1) {
        const int64_t i = static_cast<int64_t>(status[1]) - 1;
        FUZZ_CHECK(i >= 0 && i < a.count && !std::isfinite(a.y[i]), "the sample named not finite is");
        for (int64_t k = 0; k < i; ++k) {
            FUZZ_CHECK(std::isfinite(a.y[k]), "a sample before the one named is not finite");
        }
    }
    if (s == 2) {
        const int64_t axis = static_cast<int64_t>(status[1]) - 1;
        const int64_t first = static_cast<int64_t>(status[2]) - 1;
        const int64_t last = static_cast<int64_t>(status[3]) - 1;
        FUZZ_CHECK(axis >= 0 && axis < a.axes && a.ends[axis] == 2, "the axis named is not periodic");
        FUZZ_CHECK(first >= 0 && last < a.count && first < last, "the samples named are not in y");
        double largest = 0;
        for (int64_t k = 0; k < a.count; ++k) {
            largest = std::max(largest, std::fabs(a.y[k]));
        }
        FUZZ_CHECK(!(std::fabs(a.y[last] - a.y[first]) <= 4 * DBL_EPSILON * largest),
                   "periodic samples named as differing agree");
    }
}

void check_success(const std::vector<ArrayPtr>& args, int nlhs, const CallOutcome& r)
{
    const Accepted a = read_accepted(args);
    const mxArray* out = r.outputs[0].get();
    FUZZ_CHECK(is_dense_real_double(out), "the control points are not a real double array");
    const double* status = nullptr;
    if (nlhs == 2) {
        const mxArray* s = r.outputs[1].get();
        FUZZ_CHECK(is_dense_real_double(s) && dims_of(s) == (std::vector<size_t>{1, 4}),
                   "the status is not a 1 x 4 real double row");
        status = mxGetPr(s);
    }
    if (status != nullptr && (status[0] == 1 || status[0] == 2)) {
        FUZZ_CHECK(dims_of(out) == (std::vector<size_t>{0, 0}), "a screened call made control points");
        check_status(a, status);
        return;
    }
    std::vector<size_t> dims = {static_cast<size_t>(a.valdim)};
    for (int32_t k = 0; k < a.axes; ++k) {
        dims.push_back(static_cast<size_t>(a.n[k] + 2));
    }
    while (dims.size() > 2 && dims.back() == 1) {
        dims.pop_back();
    }
    FUZZ_CHECK(dims_of(out) == dims, "the control points are not valdim x (n_1 + 2) x ...");
    if (status != nullptr && status[0] == 3) {
        bool finite = true;
        for (size_t i = 0; i < mxGetNumberOfElements(out); ++i) {
            finite = finite && std::isfinite(mxGetPr(out)[i]);
        }
        FUZZ_CHECK(!finite, "an overflow was reported with finite control points");
        return;
    }
    if (status != nullptr) {
        FUZZ_CHECK(status[0] == 0, "the status is not known");
    }
    check_control_points(a, mxGetPr(out));
}

void check_refusal(const std::vector<ArrayPtr>& args, int nlhs, const CallOutcome& r)
{
    FUZZ_CHECK((args.size() == 6) == (r.message != kInputCount), "input count and its message disagree");
    if (r.message == kOutputCount) {
        FUZZ_CHECK(nlhs < 1 || nlhs > 2, "output-count message for one or two outputs");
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
    static const KnownMessages kKnown = interp_messages();
    {
        Reader in(data, size);
        int nlhs = 1;
        int nargs = 6;
        const Problem p = decode(in, nlhs, nargs);
        const std::vector<ArrayPtr> args = build(p, in, nargs);
        std::vector<const mxArray*> inputs;
        for (const ArrayPtr& a : args) {
            inputs.push_back(a.get());
        }
        describe_inputs(inputs);
        const size_t before = mexhost_arrays_alive();
        const CallOutcome r = call_entry(mexFunction, nlhs, inputs);
        check_call(r, nlhs, kKnown, before);
        if (r.ok) {
            check_success(args, nlhs, r);
        } else {
            check_refusal(args, nlhs, r);
        }
    }
    check_host_empty();
    return 0;
}
