// libFuzzer harness of quvo_fit_stage_engine, linked with the module's own
// sources. One input is a staged fit: the samples reduced in chunks, the
// states (perhaps with one broken, or one of another grid, or [] among
// them) merged in some order, and the merged state solved. Besides the
// properties every call has: a reduction refuses exactly the sites,
// samples and weights that are bad; the state of all samples at once
// solves to the fit kernel's result bit for bit; a merge of states of one
// grid keeps every site's count and fits what one state does, to a
// tolerance that grows with the fit's conditioning; a broken state is
// refused with a state message, or, where it still is a state, fitted.
//
// Input grammar, byte by byte from the front (a read past the end gives 0,
// and 0 always picks the most natural choice):
//   grid: npts kNpts[b % 10], valdim 1 + b % 3, domain kDomains[b % 4],
//   periodic b % 4 == 3
//   sites: count kCounts[b % 8]; placement b % 6 (golden ratio, sorted,
//   knots, two clusters, with one outside at a place read next, with one
//   NaN); samples b % 5 (smooth, from the pool, times 2^1000, times
//   2^-1000, one NaN); weights b % 5 (none, positive, a third 0, one 1e300
//   among them, one negative)
//   lambda kLambdas[b % 8] (0 x 0 for gcv)
//   chunks 1 + b % 4, then one byte per cut; order b % 4 (as cut,
//   reversed, rotated, [] between); outputs of the solve 1 + b % 2
//   mutation b: below 160 none; else (b % 8) one state broken (a count
//   -1, a NaN triangle, rhs one row short, a field removed, wmax 0, shift
//   0.5, count made a column) or a state of another npts added
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fit/fit_spline.h"
#include "fuzz_call.h"
#include "mex.h"

using namespace quvo_fuzz;
using mexhost::ArrayPtr;

namespace {

const char* const kStateFields[] = {"tmin", "tmax", "npts", "valdim", "periodic", "wmax",
                                    "shift", "count", "wsum", "rss", "triangles", "rhs"};
const char* const kStateMessages[] = {
    "A state must be a 1 x 1 structure with the fields of quvo_fit_reduce, or [].",
    "A state's grid is not valid: finite tmin < tmax, whole npts >= 4 and valdim >= 1, periodic 0 or 1.",
    "A state's arrays do not match its grid in size.",
    "A state holds values that no reduction gives.",
    "The states belong to different grids: tmin, tmax, npts, valdim and periodic must agree.",
};
const char* const kDataMessages[] = {
    "",
    "A site lies outside the domain, or is not finite.",
    "The samples must be finite.",
    "The weights must be finite and at least 0.",
    "Too few sites of positive weight for this fit.",
    "The samples do not determine the control points to working accuracy.",
    "The samples do not determine the straight-line part of the fit.",
    "The fitted control points overflow.",
};

KnownMessages stage_messages()
{
    KnownMessages known;
    for (const char* m : kStateMessages) {
        known.push_back({m, Stage::Check});
    }
    known.push_back({"There is no state to solve.", Stage::Check});
    for (int s = 1; s <= 3; ++s) {
        known.push_back({kDataMessages[s], Stage::Check});
    }
    known.push_back({kDataMessages[4], Stage::Check});
    for (int s = 5; s <= 7; ++s) {
        known.push_back({kDataMessages[s], Stage::AfterResult});
    }
    known.push_back({"Not enough memory for this call.", Stage::AfterOutputs});
    known.push_back({"Out of memory.", Stage::Host});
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

const double kNpts[] = {8, 4, 5, 6, 12, 30, 100, 1000, 3000, 23};
const int32_t kCounts[] = {200, 0, 1, 5, 21, 60, 2000, 20000};
struct Domain {
    double tmin, tmax;
};
const Domain kDomains[] = {{0, 1}, {-2, 2}, {1e9, 1e9 + 7e-3}, {0, 1e-300}};
const double kLambdas[] = {0, 1e-3, 1e-30, 1, -1, 1e-8, 1e300, 5e-324};
const double kPool[] = {0, 1, -1, 0.5, 3, 1e10, -7.25, 1e-10, 2, -0.0, 1e300, -1e300, 4, 0.125, 5e-324, 100};

struct Problem {
    double tmin = 0, tmax = 1;
    double npts = 8;
    int32_t valdim = 1;
    bool periodic = false;
    std::vector<double> t, y, w;  // w empty: none
    double lambda = 0;            // negative: gcv
};

Problem decode(Reader& in)
{
    Problem p;
    p.npts = kNpts[in.byte() % 10];
    p.valdim = 1 + in.byte() % 3;
    const Domain d = kDomains[in.byte() % 4];
    p.tmin = d.tmin;
    p.tmax = d.tmax;
    p.periodic = in.byte() % 4 == 3;
    const int32_t n = kCounts[in.byte() % 8];
    const uint8_t placement = in.byte() % 6;
    const double width = p.tmax - p.tmin;
    for (int32_t i = 0; i < n; ++i) {
        double u = std::fmod((i + 1) * 0.6180339887498949, 1.0);
        if (placement == 2) {
            u = n > 1 ? static_cast<double>(i) / (n - 1) : 0.5;
        } else if (placement == 3) {
            u = (i % 2 == 0 ? 0.2 : 0.7) + 0.01 * u;
        }
        p.t.push_back(p.tmin + width * u);
    }
    if (placement == 1) {
        std::sort(p.t.begin(), p.t.end());
    }
    if ((placement == 4 || placement == 5) && n > 0) {
        p.t[in.byte() % n] = placement == 4 ? p.tmax + width : NAN;
    }
    const uint8_t samples = in.byte() % 5;
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t k = 0; k < p.valdim; ++k) {
            const double u = (p.t[i] - p.tmin) / width;
            double v = std::sin(5 * u + k) + 0.01 * std::sin(300 * u);
            if (samples == 1) {
                v = kPool[in.byte() % 16];
            } else if (samples == 2) {
                v = std::ldexp(v, 1000);
            } else if (samples == 3) {
                v = std::ldexp(v, -1000);
            }
            p.y.push_back(v);
        }
    }
    if (samples == 4 && !p.y.empty()) {
        p.y[in.byte() % p.y.size()] = NAN;
    }
    const uint8_t weights = in.byte() % 5;
    if (weights != 0) {
        for (int32_t i = 0; i < n; ++i) {
            double v = 0.5 + std::fmod((i + 1) * 0.37, 1.0);
            if (weights == 2 && i % 3 == 0) {
                v = 0;
            }
            p.w.push_back(v);
        }
        if (weights >= 3 && n > 0) {
            p.w[in.byte() % n] = weights == 3 ? 1e300 : -1;
        }
    }
    const double lambda = kLambdas[in.byte() % 8];
    p.lambda = lambda < 0 ? -1 : lambda;
    if (p.lambda < 0 && p.npts > 1000) {
        // A GCV search over 3000 intervals of 20,000 sites takes 6 to 12 s
        // under the sanitizers on one core: past the timeout on two shared
        // cores. 1000 intervals take the same paths.
        p.npts = 1000;
    }
    return p;
}

ArrayPtr row(const std::vector<double>& v) { return mexhost::make_double({1, v.size()}, v); }

// The reduction's inputs of sites first .. end - 1.
std::vector<ArrayPtr> reduce_inputs(const Problem& p, size_t first, size_t end)
{
    using mexhost::make_scalar;
    std::vector<ArrayPtr> a;
    a.push_back(make_scalar(1));
    a.push_back(make_scalar(p.tmin));
    a.push_back(make_scalar(p.tmax));
    a.push_back(make_scalar(p.npts));
    a.push_back(row(std::vector<double>(p.t.begin() + first, p.t.begin() + end)));
    a.push_back(mexhost::make_double({static_cast<size_t>(p.valdim), end - first},
                                     std::vector<double>(p.y.begin() + first * p.valdim,
                                                         p.y.begin() + end * p.valdim)));
    a.push_back(p.w.empty() ? mexhost::make_double({0, 0})
                            : row(std::vector<double>(p.w.begin() + first, p.w.begin() + end)));
    a.push_back(make_scalar(p.periodic ? 1 : 0));
    return a;
}

std::vector<const mxArray*> pointers(const std::vector<ArrayPtr>& a)
{
    std::vector<const mxArray*> v;
    for (const ArrayPtr& x : a) {
        v.push_back(x.get());
    }
    return v;
}

// The state structure of a reduction's outputs, as the m-files make it;
// without the field `skip` when given.
ArrayPtr state_of(const CallOutcome& r, const char* skip = nullptr)
{
    const size_t one[2] = {1, 1};
    std::vector<const char*> names;
    for (const char* f : kStateFields) {
        if (skip == nullptr || std::strcmp(f, skip) != 0) names.push_back(f);
    }
    mxArray* s = mexhost_create_struct(2, one, static_cast<int>(names.size()), names.data());
    const double* grid = mxGetPr(r.outputs[0].get());
    for (int i = 0; i < 12; ++i) {
        if (skip != nullptr && std::strcmp(kStateFields[i], skip) == 0) {
            continue;
        }
        if (i < 7) {
            mexhost_set_field(s, 0, kStateFields[i], mexhost::make_scalar(grid[i]).release());
        } else {
            const mxArray* a = r.outputs[i - 6].get();
            mexhost_set_field(s, 0, kStateFields[i],
                              mexhost::make_double({mxGetM(a), mxGetN(a)}, mexhost::doubles_of(a)).release());
        }
    }
    return ArrayPtr(s);
}

bool site_bad(const Problem& p, double t)
{
    return p.periodic ? !std::isfinite(t) : !(t >= p.tmin && t <= p.tmax);
}

// The status a reduction of sites first .. end - 1 must give: bad
// weights first (an O(n) screen), then sites outside, then samples.
int32_t expected_reduce_status(const Problem& p, size_t first, size_t end, double& detail)
{
    for (size_t i = first; i < end && !p.w.empty(); ++i) {
        if (!(p.w[i] >= 0 && p.w[i] <= 1.7976931348623157e308)) {
            detail = static_cast<double>(i - first + 1);
            return FIT_BAD_WEIGHT;
        }
    }
    for (size_t i = first; i < end; ++i) {
        if (site_bad(p, p.t[i])) {
            detail = static_cast<double>(i - first + 1);
            return FIT_SITE_OUTSIDE;
        }
    }
    for (size_t i = first; i < end; ++i) {
        for (int32_t k = 0; k < p.valdim; ++k) {
            if (!std::isfinite(p.y[i * p.valdim + k])) {
                detail = static_cast<double>(i - first + 1);
                return FIT_BAD_SAMPLE;
            }
        }
    }
    return FIT_OK;
}

// The fit kernel on all the samples, as quvo_fit_engine runs it.
void direct_fit(const Problem& p, std::vector<double>& c, FitResult& r)
{
    FitProblem f{};
    f.tmin = p.tmin;
    f.tmax = p.tmax;
    f.npts = static_cast<int32_t>(p.npts);
    f.valdim = p.valdim;
    f.sites = p.t.data();
    f.values = p.y.data();
    f.weights = p.w.empty() ? nullptr : p.w.data();
    f.n = static_cast<int32_t>(p.t.size());
    f.lambda = p.lambda < 0 ? 0 : p.lambda;
    f.gcv = p.lambda < 0;
    f.periodic = p.periodic;
    f.want_info = true;
    double wmax = 1.0;
    r = screen_fit(f, wmax);
    c.assign(static_cast<size_t>(f.npts) * p.valdim, NAN);
    if (r.status == FIT_OK) {
        FitMemory memory(fit_scratch_doubles(f));
        fit_spline(f, wmax, memory, c.data(), r);
    }
}

ArrayPtr lambda_array(const Problem& p)
{
    return p.lambda < 0 ? mexhost::make_double({0, 0}) : mexhost::make_scalar(p.lambda);
}

void run(const uint8_t* data, size_t size, const KnownMessages& known)
{
    Reader in(data, size);
    const Problem p = decode(in);
    if (std::getenv("QUVO_FUZZ_VERBOSE") != nullptr) {
        std::fprintf(stderr, "quvo fuzz: npts %g, valdim %d, %zu sites, periodic %d, lambda %g\n", p.npts, p.valdim,
                     p.t.size(), p.periodic ? 1 : 0, p.lambda);
    }
    const size_t n = p.t.size();
    // Cuts, in site order.
    const int chunks = 1 + in.byte() % 4;
    std::vector<size_t> cuts{0};
    for (int k = 1; k < chunks; ++k) {
        cuts.push_back(std::max(cuts.back(), std::min(n, n * in.byte() / 255)));
    }
    cuts.push_back(n);
    const uint8_t order = in.byte() % 4;
    const int solve_outputs = 1 + in.byte() % 2;
    const uint8_t mutation = in.byte();

    // Stage 1, chunk by chunk, with the status in a seventh output.
    std::vector<ArrayPtr> states;
    std::vector<double> counts(static_cast<size_t>(p.npts - 3), 0.0);
    bool all_good = true;
    for (size_t k = 0; k + 1 < cuts.size(); ++k) {
        const std::vector<ArrayPtr> args = reduce_inputs(p, cuts[k], cuts[k + 1]);
        describe_inputs(pointers(args));
        const size_t before = mexhost_arrays_alive();
        const CallOutcome r = call_entry(mexFunction, 7, pointers(args));
        check_call(r, 7, known, before);
        if (!r.ok) {
            return;  // the host's own refusal of an allocation
        }
        const double* info = mxGetPr(r.outputs[6].get());
        double detail = 0;
        const int32_t status = expected_reduce_status(p, cuts[k], cuts[k + 1], detail);
        FUZZ_CHECK(info[FIT_INFO_STATUS] == status, "the reduction's status is not what the data hold");
        if (status != FIT_OK) {
            FUZZ_CHECK(info[FIT_INFO_DETAIL1] == detail, "the reduction names another first bad site");
            FUZZ_CHECK(mxGetNumberOfElements(r.outputs[0].get()) == 0, "a refused reduction gave a state");
            all_good = false;
            continue;
        }
        const double* c = mxGetPr(r.outputs[1].get());
        for (size_t j = 0; j < counts.size(); ++j) {
            counts[j] += c[j];
        }
        states.push_back(state_of(r));
    }
    if (!all_good) {
        return;
    }

    // The state of all the samples at once is the fit kernel's, bit for
    // bit.
    ArrayPtr solve_stage = mexhost::make_scalar(3);
    ArrayPtr lambda = lambda_array(p);
    std::vector<double> reference;
    FitResult expected = fit_result(0);
    const bool small = p.npts <= 1000 || p.lambda >= 0;
    if (small) {
        direct_fit(p, reference, expected);
    }
    if (chunks == 1 && small) {
        const std::vector<const mxArray*> args{solve_stage.get(), states[0].get(), lambda.get()};
        const size_t before = mexhost_arrays_alive();
        const CallOutcome r = call_entry(mexFunction, 2, args);
        check_call(r, 2, known, before);
        if (r.ok) {
            const double* info = mxGetPr(r.outputs[1].get());
            FUZZ_CHECK(info[FIT_INFO_STATUS] == expected.status, "one state solves to another status");
            if (expected.status == FIT_OK) {
                FUZZ_CHECK(std::memcmp(mxGetPr(r.outputs[0].get()), reference.data(),
                                       reference.size() * sizeof(double)) == 0,
                           "one state solves to other control points than the fit");
                double row[FIT_INFO_LENGTH];
                fit_info_row(expected, row);
                FUZZ_CHECK(std::memcmp(info, row, sizeof row) == 0, "one state solves to another info");
            }
        }
    }

    // The merge's arguments in the decoded order, with the mutation.
    std::vector<const mxArray*> merge_args;
    ArrayPtr merge_stage = mexhost::make_scalar(2);
    ArrayPtr none = mexhost::make_double({0, 0});
    merge_args.push_back(merge_stage.get());
    for (size_t k = 0; k < states.size(); ++k) {
        const size_t i = order == 1 ? states.size() - 1 - k : order == 2 ? (k + 1) % states.size() : k;
        merge_args.push_back(states[i].get());
        if (order == 3) {
            merge_args.push_back(none.get());
        }
    }
    bool broken = false;
    bool twice = false;
    ArrayPtr replaced;
    if (mutation >= 160 && !states.empty()) {
        broken = true;
        const std::vector<ArrayPtr> args = reduce_inputs(p, cuts[0], cuts[1]);
        const CallOutcome again = call_entry(mexFunction, 6, pointers(args));
        FUZZ_CHECK(again.ok, "a reduction that passed failed a second time");
        const int kind = mutation % 8;
        const char* removed = kind == 3 ? "rss" : nullptr;
        replaced = state_of(again, removed);
        auto put = [&](const char* field, ArrayPtr v) { mexhost_set_field(replaced.get(), 0, field, v.release()); };
        const size_t m = static_cast<size_t>(p.npts - 3);
        std::vector<double> values = mexhost::doubles_of(again.outputs[1].get());
        switch (kind) {
        case 0:
            values[m / 2] = -1;
            put("count", row(values));
            break;
        case 1: {
            std::vector<double> tri = mexhost::doubles_of(again.outputs[4].get());
            tri[tri.size() / 2] = NAN;
            put("triangles", mexhost::make_double({10, m}, tri));
            break;
        }
        case 2:
            put("rhs", mexhost::make_double({4 * static_cast<size_t>(p.valdim) - 1, m}));
            break;
        case 4:
            put("wmax", mexhost::make_scalar(0));
            break;
        case 5:
            put("shift", mexhost::make_scalar(0.5));
            break;
        case 6:
            put("count", mexhost::make_double({m, 1}, values));
            break;
        case 7: {
            std::vector<ArrayPtr> other = reduce_inputs(p, cuts[0], cuts[1]);
            other[3] = mexhost::make_scalar(p.npts + 1);
            const CallOutcome r = call_entry(mexFunction, 6, pointers(other));
            FUZZ_CHECK(r.ok, "a reduction on npts + 1 failed");
            replaced = state_of(r);
            break;
        }
        default:
            break;
        }
        // A state of no sites with wmax 0, and a count column of one
        // interval, are still states.
        const bool no_sites = std::all_of(values.begin(), values.end(), [](double v) { return v == 0; });
        broken = !((kind == 4 && no_sites) || (kind == 6 && m == 1));
        merge_args.push_back(replaced.get());
        if (!broken) {
            // Still a state: the first chunk's sites come in twice.
            twice = true;
            for (size_t j = 0; j < counts.size(); ++j) {
                counts[j] += values[j];
            }
        }
    }
    {
        const size_t before = mexhost_arrays_alive();
        const CallOutcome r = call_entry(mexFunction, 6, merge_args);
        check_call(r, 6, known, before);
        if (broken) {
            FUZZ_CHECK(!r.ok, "a broken state or one of another grid was merged");
            return;
        }
        if (!r.ok) {
            return;
        }
        const double* merged = mxGetPr(r.outputs[1].get());
        for (size_t j = 0; j < counts.size(); ++j) {
            FUZZ_CHECK(merged[j] == counts[j], "the merged state lost or gained sites");
        }
        ArrayPtr state = state_of(r);
        const std::vector<const mxArray*> args{solve_stage.get(), state.get(), lambda.get()};
        const size_t before_solve = mexhost_arrays_alive();
        const CallOutcome s = call_entry(mexFunction, solve_outputs, args);
        check_call(s, solve_outputs, known, before_solve);
        if (!s.ok || solve_outputs == 1 || !small || p.lambda < 0 || twice) {
            return;
        }
        // A well-conditioned fit of merged states is the fit, to rounding
        // that grows with the square of the condition (a least-squares
        // solution's sensitivity to its rows), and never beyond the 1e-12
        // relative the help states (1.4e-14 seen with a condition estimate
        // of 1: 20,000 sites of a closed curve on npts 4, merged).
        const double* info = mxGetPr(s.outputs[1].get());
        if (expected.status != FIT_OK || info[FIT_INFO_STATUS] != FIT_OK || !(expected.condest <= 1e4)) {
            return;
        }
        const double* c = mxGetPr(s.outputs[0].get());
        double scale = 0;
        double diff = 0;
        for (size_t i = 0; i < reference.size(); ++i) {
            scale = std::max(scale, std::fabs(reference[i]));
            diff = std::max(diff, std::fabs(c[i] - reference[i]));
        }
        const double cond = std::max(expected.condest, 1.0);
        FUZZ_CHECK(diff <= std::max(1e-12, 1e-14 * cond * cond) * scale + 1e-300,
                   "merged states fit other control points than all the samples at once");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const KnownMessages kKnown = stage_messages();
    run(data, size, kKnown);
    check_host_empty();
    return 0;
}
