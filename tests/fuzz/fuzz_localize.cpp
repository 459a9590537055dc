// libFuzzer harness of quvo_localize, linked with the module's own sources.
#include <cmath>
#include <cstdint>
#include <string>

#include "fuzz_call.h"
#include "fuzz_input.h"
#include "mex.h"

using namespace quvo_fuzz;

namespace {

// Each fuzz input is decoded into one call of mexFunction, and the outcome is held against rules
// worked out from the inputs alone. A successful call is repeated on the same arguments with the
// other output count, and the two results are then compared site by site. Both calls share the
// decoded arrays, and the count of live host arrays is taken anew before each call. The count
// messages serve twice: in the table of accepted messages and in the tests of which message must
// appear.
const char* const kInputCount = "Four inputs required.";
const char* const kOutputCount = "One or two outputs required.";

// The order of the roles fixes the indices used below: args[0] is tmin, args[1] tmax, args[2] npts
// and args[3] the sites.
const ModuleShape kShape{{Role::Tmin, Role::Tmax, Role::Npts, Role::Sites}, 4};

KnownMessages localize_messages()
{
    KnownMessages known = {
        {kInputCount, Stage::Check},
        {kOutputCount, Stage::Check},
        {"Too many sites: at most 2147483647 are supported.", Stage::Check},
        {"Out of memory.", Stage::Host},
    };
    add_named(known, "Value %s must be a real scalar.", {"tmin", "tmax", "npts", "t"});
    add_named(known, "Value %s must have an integer part between -2147483644 and 2147483647.",
              {"npts"});
    add_named(known, "Value %s must not be sparse.", {"t"});
    return known;
}

// The markers of every site, from the inputs alone: tmax itself ends the
// last interval, below and above get -1 and npts - 3, NaN gets INT32_MIN.
void check_two_outputs(const DecodedCall& c, const CallOutcome& r)
{
    const double tmin = scalar_of(c.args[0].get());
    const double tmax = scalar_of(c.args[1].get());
    // The fraction is dropped, so 7.9 counts as 7. This runs only after a successful call; a NaN
    // npts would make the cast undefined.
    const int64_t npts = static_cast<int64_t>(std::trunc(scalar_of(c.args[2].get())));
    SplineView sv;
    sv.tmin = tmin;
    sv.tmax = tmax;
    sv.npts = npts;
    const bool valid = sv.valid();
    const mxArray* t = c.args[3].get();
    const size_t n = mxGetNumberOfElements(t);
    const double* sites = doubles_or_null(t);
    const double* u = doubles_or_null(r.outputs[0].get());
    const int32_t* index =
        n > 0 ? static_cast<const int32_t*>(mxGetData(r.outputs[1].get())) : nullptr;
    for (size_t i = 0; i < n; ++i) {
        const double x = sites[i];
        const int64_t k = index[i];
        // The order of the tests matters. With tmin 1 and tmax 0, a site at 0 is also below tmin,
        // yet must be marked as the end. For npts 7 the marks are 3 at tmax, 4 above and -1 below.
        if (x == tmax) {
            FUZZ_CHECK(k == npts - 4 && u[i] == 1.0, "tmax is not the end of the last interval");
        } else if (tmin > x) {
            FUZZ_CHECK(k == -1, "a site below tmin is not marked -1");
        } else if (x > tmax) {
            FUZZ_CHECK(k == npts - 3, "a site above tmax is not marked npts - 3");
        } else if (std::isnan(x) || std::isnan(tmin) || std::isnan(tmax)) {
            FUZZ_CHECK(k == INT32_MIN && std::isnan(u[i]), "a NaN quotient is not marked INT32_MIN");
        } else if (valid) {
            const double q = (x - tmin) / sv.spacing();
            // Rounding may move a site across a knot, so a neighbouring interval passes too: with
            // tmin 0, spacing 1 and x 2.5, q is 2.5 and k may be 1, 2 or 3.
            FUZZ_CHECK(k >= 0 && k <= npts - 3 && std::fabs(static_cast<double>(k) - std::floor(q)) <= 1.0,
                       "a site of the domain got an interval not its own");
            FUZZ_CHECK(u[i] >= 0.0 && u[i] <= 1.0, "a site of the domain got u outside [0, 1]");
        }
    }
}

// The one-output call forms u without the 32-bit index: the same u
// wherever the index exists. Compared as numbers: q - k and q - floor(q)
// differ in the sign of a zero u when q is -0 (a site -0 at tmin 0).
void check_one_against_two(const mxArray* t, const CallOutcome& one, const CallOutcome& two)
{
    const size_t n = mxGetNumberOfElements(t);
    const double* u1 = doubles_or_null(one.outputs[0].get());
    const double* u2 = doubles_or_null(two.outputs[0].get());
    const int32_t* index =
        n > 0 ? static_cast<const int32_t*>(mxGetData(two.outputs[1].get())) : nullptr;
    for (size_t i = 0; i < n; ++i) {
        // INT32_MIN is also npts - 4 for npts -2147483644, so a site at tmax can be skipped here
        // as well as a NaN one. The caller tests both kinds directly on the one-output u.
        if (index[i] != INT32_MIN) {
            FUZZ_CHECK(u1[i] == u2[i] || (std::isnan(u1[i]) && std::isnan(u2[i])),
                       "one and two outputs give different u");
        }
    }
}

void check_shapes(const DecodedCall& c, const CallOutcome& r, int nlhs)
{
    const mxArray* t = c.args[3].get();
    FUZZ_CHECK(is_dense_real_double(r.outputs[0].get()), "u is not a real double array");
    // Extents are compared, not just element counts, so an empty t must keep its shape too.
    FUZZ_CHECK(dims_of(r.outputs[0].get()) == dims_of(t), "u is not shaped like t");
    if (nlhs == 2) {
        const mxArray* index = r.outputs[1].get();
        FUZZ_CHECK(mexhost_class_of(index) == mxINT32_CLASS && !mxIsComplex(index) && !mxIsSparse(index),
                   "the indices are not a real int32 array");
        FUZZ_CHECK(dims_of(index) == dims_of(t), "the indices are not shaped like t");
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
    static const KnownMessages kKnown = localize_messages();
    {
        // The inner block releases the inputs and both outcomes before the final check that the
        // host is empty.
        DecodedCall c = decode_call(data, size, kShape);
        const std::vector<const mxArray*> in = c.inputs();
        describe_inputs(in);
        // Taken after decoding, so that the inputs belong to the baseline.
        const size_t before = mexhost_arrays_alive();
        const CallOutcome r = call_entry(mexFunction, c.nlhs, in);
        check_call(r, c.nlhs, kKnown, before);
        FUZZ_CHECK((in.size() == 4) == (r.message != kInputCount), "input count and its message disagree");
        // The input count takes precedence: with three inputs and three outputs, only the input
        // message is demanded.
        if (in.size() == 4 && r.message != kInputCount) {
            FUZZ_CHECK((c.nlhs == 1 || c.nlhs == 2) == (r.message != kOutputCount),
                       "output count and its message disagree");
        }
        // Success implies four inputs and one or two outputs, so 3 - nlhs swaps 1 and 2, and in[1]
        // and in[3] exist.
        if (r.ok) {
            check_shapes(c, r, c.nlhs);
            // The other form on the same inputs must succeed too.
            const int other = 3 - c.nlhs;
            // The first call's outputs are still held, so they count in the second call's
            // baseline.
            const size_t with_outputs = mexhost_arrays_alive();
            const CallOutcome s = call_entry(mexFunction, other, in);
            check_call(s, other, kKnown, with_outputs);
            FUZZ_CHECK(s.ok, "the other output form failed: " + s.message);
            check_shapes(c, s, other);
            const CallOutcome& one = c.nlhs == 1 ? r : s;
            const CallOutcome& two = c.nlhs == 2 ? r : s;
            const double tmax = scalar_of(in[1]);
            const size_t n = mxGetNumberOfElements(in[3]);
            const double* sites = doubles_or_null(in[3]);
            const double* u1 = doubles_or_null(one.outputs[0].get());
            for (size_t i = 0; i < n; ++i) {
                if (sites[i] == tmax) {
                    FUZZ_CHECK(u1[i] == 1.0, "tmax does not give u = 1 with one output");
                }
                if (std::isnan(sites[i])) {
                    FUZZ_CHECK(std::isnan(u1[i]), "a NaN site does not give NaN with one output");
                }
            }
            check_two_outputs(c, two);
            check_one_against_two(in[3], one, two);
        }
    }
    check_host_empty();
    return 0;
}
