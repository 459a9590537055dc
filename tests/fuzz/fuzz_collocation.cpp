// libFuzzer harness of quvo_basis, or of quvo_basis_ord when built with
// QUVO_FUZZ_BASIS_ORD=1, linked with the module's own sources.
#include <cmath>
#include <string>

#include "fuzz_call.h"
#include "fuzz_input.h"
#include "mex.h"

using namespace quvo_fuzz;

namespace {

#if QUVO_FUZZ_BASIS_ORD
const char* const kInputCount = "Three input arguments are required.";
const ModuleShape kShape{{Role::Spline, Role::Sites, Role::Order}, 3};
constexpr size_t kInputs = 3;
#else
const char* const kInputCount = "Two input arguments are required.";
const ModuleShape kShape{{Role::Spline, Role::Sites}, 2};
constexpr size_t kInputs = 2;
#endif
const char* const kOutputCount = "One output argument is required.";
const char* const kOutside = "A colocation site was outside of the spline definition domain.";
const char* const kBadDomain =
    "The spline definition domain must have tmin < tmax and a finite width tmax - tmin.";

KnownMessages collocation_messages()
{
    KnownMessages known = spline_struct_messages();
    known.push_back({kInputCount, Stage::Check});
    known.push_back({kOutputCount, Stage::Check});
    // The site refusal comes with the result matrix already created, while the domain refusal
    // below comes before anything exists; the stages hold check_call to that order.
    known.push_back({kOutside, Stage::AfterResult});
    known.push_back({kBadDomain, Stage::Check});
    known.push_back({"Value npts must not be negative.", Stage::Check});
    // Four entries per site make 4 * 536870911 = 2147483644 entries at this count.
    known.push_back({"Too many sites: at most 536870911 are supported.", Stage::Check});
    known.push_back({"Not enough memory for this call.", Stage::Memory});
    add_named(known, "Value %s must be a real scalar.", {"t"});
    add_named(known, "Value %s must not be sparse.", {"t"});
#if QUVO_FUZZ_BASIS_ORD
    add_named(known, "Value %s must be a real scalar.", {"dt"});
    known.push_back({"The derivative order must be 0, 1, 2 or 3.", Stage::Check});
#endif
    return known;
}

bool site_outside(const SplineView& sv, double x)
{
    // NaN needs its own test because it compares false with both bounds. The bounds themselves are
    // inside.
    return std::isnan(x) || x < sv.tmin || x > sv.tmax;
}

// Outside, or so close below tmax that its quotient rounds up to the
// interval count: the assembly refuses both.
bool site_refused(const SplineView& sv, double x)
{
    // x equal to tmax is exempt although its quotient reaches the interval count: 0 to 1 with npts
    // 7 gives h = 0.25 and 1 / 0.25 = 4 = npts - 3. The spacing must be usable, so callers test
    // valid() first.
    return site_outside(sv, x) ||
           (x != sv.tmax && std::floor((x - sv.tmin) / sv.spacing()) >= static_cast<double>(sv.npts - 3));
}

// Compressed-column structure: n x npts, 4n entries, rows ascending in
// every column, each row in four consecutive columns.
void check_success(const DecodedCall& c, const CallOutcome& r)
{
    const SplineView sv = read_spline(c.args[0].get());
    const mxArray* t = c.args[1].get();
    const size_t n = mxGetNumberOfElements(t);
    // The third argument is touched only in the build that has one. The order is truncated, so 2.7
    // counts as 2.
    const int64_t dt = kInputs == 3 ? static_cast<int64_t>(std::trunc(scalar_of(c.args[2].get()))) : 0;
    const mxArray* a = r.outputs[0].get();
    FUZZ_CHECK(mexhost_class_of(a) == mxDOUBLE_CLASS && mxIsSparse(a) && !mxIsComplex(a),
               "the result is not a real sparse matrix");
    FUZZ_CHECK(dims_of(a) == (std::vector<size_t>{n, size_t(sv.npts)}), "the result is not n x npts");
    FUZZ_CHECK(sv.domain_holds_intervals(), "a matrix for a domain without intervals");

    const size_t cols = static_cast<size_t>(sv.npts);
    const mwIndex* jc = mxGetJc(a);
    const mwIndex* ir = mxGetIr(a);
    const double* pr = mxGetPr(a);
    FUZZ_CHECK(jc[0] == 0 && jc[cols] == 4 * n, "the result does not hold 4n entries");
    std::vector<int64_t> first(n, -1);
    std::vector<int> count(n, 0);
    std::vector<double> row_sum(n, 0.0);
    // Columns are visited in ascending order, so the first entry met for a row is its leftmost.
    // With first 2 and three entries counted, the next must be in column 5.
    for (size_t col = 0; col < cols; ++col) {
        FUZZ_CHECK(jc[col] <= jc[col + 1], "the column starts decrease");
        for (mwIndex p = jc[col]; p < jc[col + 1]; ++p) {
            const size_t row = ir[p];
            FUZZ_CHECK(row < n, "a row index past the sites");
            // Strict order also rules out a repeated row; a column's first entry has no
            // predecessor to compare with.
            FUZZ_CHECK(p == jc[col] || ir[p - 1] < row, "rows of a column do not ascend");
            if (count[row] == 0) {
                first[row] = static_cast<int64_t>(col);
            }
            FUZZ_CHECK(static_cast<int64_t>(col) == first[row] + count[row],
                       "the entries of a row are not in consecutive columns");
            ++count[row];
            row_sum[row] += pr[p];
        }
    }
    // Up to here only the structure was judged, which is required of every accepted call. Without
    // a valid spacing the quotients below say nothing.
    if (!sv.valid()) {
        return;
    }
    const double* sites = doubles_or_null(t);
    const double h = sv.spacing();
    // Finite entries are demanded only well within double's range: h = 1e-99 with dt 3 gives 4e297
    // and is checked, h = 1e-100 gives 4e300 and is not.
    if (4.0L * scale_bound(h, dt) < 1e300L) {
        for (mwIndex p = 0; p < 4 * n; ++p) {
            FUZZ_CHECK(std::isfinite(pr[p]), "an entry is not finite");
        }
    }
    for (size_t j = 0; j < n; ++j) {
        // The total of 4n leaves room for rows of 3 and 5 entries, so each row is tested.
        FUZZ_CHECK(count[j] == 4, "a row does not hold four entries");
        FUZZ_CHECK(!site_refused(sv, sites[j]), "a site outside the domain was accepted");
        const double q = (sites[j] - sv.tmin) / h;
        // One column of slack covers rounding and the site at tmax: with 0 to 1 and npts 7 its
        // quotient is 4, but its columns start at 3.
        FUZZ_CHECK(std::fabs(static_cast<double>(first[j]) - std::floor(q)) <= 1.0,
                   "a row's columns are not those of its site's interval");
        // Only the values sum to 1; derivatives of the basis sum to 0.
        if (dt == 0) {
            FUZZ_CHECK(std::fabs(row_sum[j] - 1.0) <= 1e-12, "basis values of a row do not sum to 1");
        }
    }
}

void check_refusal(const DecodedCall& c, const CallOutcome& r)
{
    // Holds both ways: a wrong count must give this message whatever else is wrong, and a right
    // count must never give it.
    FUZZ_CHECK((c.args.size() == kInputs) == (r.message != kInputCount),
               "input count and its message disagree");
    if (r.message == kOutputCount) {
        FUZZ_CHECK(c.nlhs != 1, "output-count message for one output");
    }
    if (r.message == kBadDomain) {
        // Judged once every argument was read, sites or none.
        FUZZ_CHECK(!read_spline(c.args[0].get()).domain_holds_intervals(),
                   "a domain with intervals refused as one without");
    }
    if (r.message == kOutside) {
        // Only reported once every argument was read: they are sane.
        const SplineView sv = read_spline(c.args[0].get());
        const mxArray* t = c.args[1].get();
        const size_t n = mxGetNumberOfElements(t);
        FUZZ_CHECK(sv.domain_holds_intervals(), "a site refused on a domain without intervals");
        // With npts 3 or a subnormal spacing site_refused has no usable quotient, so only the
        // presence of sites is required.
        if (sv.valid()) {
            const double* sites = doubles_or_null(t);
            bool any_outside = false;
            for (size_t j = 0; j < n; ++j) {
                any_outside = any_outside || site_refused(sv, sites[j]);
            }
            FUZZ_CHECK(any_outside, "domain refusal with every site inside the domain");
        }
        FUZZ_CHECK(n > 0, "domain refusal without sites");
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
    // Built on the first input and kept for the later ones.
    static const KnownMessages kKnown = collocation_messages();
    {
        DecodedCall c = decode_call(data, size, kShape);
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
    // The inner scope has ended, so the outcome and the decoded arguments are destroyed; inside it
    // their arrays would still count as alive.
    check_host_empty();
    return 0;
}
