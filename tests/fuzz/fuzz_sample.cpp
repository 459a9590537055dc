// libFuzzer harness of quvo_sample, linked with the module's own sources.
#include <cmath>
#include <cstdio>
#include <string>

#include "fuzz_call.h"
#include "fuzz_input.h"
#include "mex.h"

using namespace quvo_fuzz;

namespace {

// Turns the fuzzer's bytes into one call of mexFunction and checks what comes back.
// LLVMFuzzerTestOneInput decodes the call, drops it if unbounded_scratch says so, runs it, then
// hands the outcome to check_call with the known messages, to check_counts, and after a success to
// check_success. The message table is built once; the size message depends on the call's
// structure, so it is added to a copy. The decoded arrays and the outcome live in an inner block
// that ends before check_host_empty counts what is left.
const char* const kInputCount = "Three or four input arguments required.";
const char* const kNoOutput = "At least one output argument is required.";
const char* const kOutputCount =
    "The number of output arguments must be equal to 1 or to the dimension of the B-spline.";
const char* const kSizePrefix = "The control points matrix must be of size (";

// The order comes last because it is the optional fourth argument: check_success takes it as 0
// when only three arguments came.
const ModuleShape kShape{{Role::Spline, Role::Ctrlpts, Role::Sites, Role::Order}, 3};

KnownMessages sample_messages()
{
    KnownMessages known = spline_struct_messages();
    known.push_back({kInputCount, Stage::Check});
    known.push_back({kNoOutput, Stage::Check});
    known.push_back({kOutputCount, Stage::Check});
    known.push_back({"The derivative order must be 0, 1, 2 or 3.", Stage::Check});
    known.push_back({"Too many sites: at most 2147483647 are supported.", Stage::Check});
    known.push_back({"Too many values: valdim times the number of sites must be below 2147483648.",
                     Stage::Check});
    known.push_back({"Not enough memory for this call.", Stage::Memory});
    add_named(known, "Value %s must be a real scalar.", {"ctrlpts", "t", "dt"});
    add_named(known, "Value %s must not be sparse.", {"ctrlpts", "t"});
    return known;
}

// With valdim 0 the one-output result takes no memory, so the host limit
// does not bound the kernel's 12 bytes of scratch per site: such calls with
// many sites are left out to keep every run small.
bool unbounded_scratch(const DecodedCall& c)
{
    if (c.nlhs != 1 || c.args.size() < 3 || !mxIsStruct(c.args[0].get()) ||
        mxGetNumberOfElements(c.args[0].get()) != 1) {
        return false;
    }
    const mxArray* valdim = mxGetField(c.args[0].get(), 0, "valdim");
    // Truncation makes 0.9 and -0.5 count as valdim 0 too, since trunc gives 0 and -0.0, and both
    // compare equal to 0.0.
    if (valdim == nullptr || !mxIsDouble(valdim) || mxIsComplex(valdim) ||
        mxGetNumberOfElements(valdim) != 1 || std::trunc(mxGetScalar(valdim)) != 0.0) {
        return false;
    }
    return mxGetNumberOfElements(c.args[2].get()) > (size_t{1} << 20);
}

// The largest magnitude of the control points, or NaN if some are not
// finite or there are too many to look at.
double largest_point(const mxArray* ctrlpts)
{
    const size_t n = mxGetNumberOfElements(ctrlpts);
    if (n > (size_t{1} << 16)) {
        // NaN makes finite_expected false in check_success, so no value is then required to be
        // finite. An empty matrix gives 0.
        return NAN;
    }
    const double* p = doubles_or_null(ctrlpts);
    double largest = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!std::isfinite(p[i])) {
            return NAN;
        }
        largest = std::fmax(largest, std::fabs(p[i]));
    }
    return largest;
}

// Relies on check_counts having run first: an outcome without the input-count message has three or
// four arguments, so args[0] to args[2] can be read without a test.
void check_success(const DecodedCall& c, const CallOutcome& r)
{
    const SplineView sv = read_spline(c.args[0].get());
    const mxArray* t = c.args[2].get();
    const int64_t n = static_cast<int64_t>(mxGetNumberOfElements(t));
    const int64_t dt = c.args.size() == 4 ? static_cast<int64_t>(std::trunc(scalar_of(c.args[3].get()))) : 0;
    // With valdim 1 the single output is a component and keeps the shape of t; with valdim 3 and
    // one output it is a 3 x n matrix.
    const bool matrix = c.nlhs == 1 && sv.valdim != 1;
    FUZZ_CHECK(matrix || c.nlhs == sv.valdim, "outputs neither one matrix nor one per component");
    for (int k = 0; k < c.nlhs; ++k) {
        FUZZ_CHECK(is_dense_real_double(r.outputs[k].get()), "an output is not a real double array");
        if (matrix) {
            FUZZ_CHECK(dims_of(r.outputs[k].get()) == (std::vector<size_t>{size_t(sv.valdim), size_t(n)}),
                       "the result matrix is not valdim x n");
        } else {
            FUZZ_CHECK(dims_of(r.outputs[k].get()) == dims_of(t), "a component is not shaped like t");
        }
    }
    // Above 4194304 values only the types and shapes checked so far count, which keeps the run
    // short.
    if (n == 0 || sv.valdim == 0 || n * sv.valdim > (int64_t{1} << 22)) {
        return;
    }

    const double* sites = doubles_or_null(t);
    const double largest = largest_point(c.args[1].get());
    const bool valid = sv.valid();
    // The scale itself must be finite too: zero control points times an
    // infinite scale (a spacing whose square underflows) are NaN.
    const long double scale = valid ? scale_bound(sv.spacing(), dt) : 0.0L;
    // The factor 8 and the limit 1e300 leave a margin below the largest double, about 1.8e308.
    // With largest 1, a scale of 1e299 gives 8e299 and passes, 2e299 gives 1.6e300 and does not. 8
    // * largest is also limited alone, so a small scale cannot make up for huge points.
    const bool finite_expected = valid && std::isfinite(largest) && scale < 1e300L &&
                                 8.0L * largest * scale < 1e300L && 8.0 * largest < 1e300;
    for (int64_t i = 0; i < n; ++i) {
        const double x = sites[i];
        const bool outside = std::isnan(x) || x < sv.tmin || x > sv.tmax;
        for (int64_t d = 0; d < sv.valdim; ++d) {
            // The matrix is stored by columns, one column per site: with valdim 3, component 1 of
            // site 2 is element 2 * 3 + 1 = 7.
            const double v = matrix ? mxGetPr(r.outputs[0].get())[i * sv.valdim + d]
                                    : mxGetPr(r.outputs[d].get())[i];
            if (!sv.domain_holds_intervals()) {
                FUZZ_CHECK(std::isnan(v), "a site of a domain without intervals did not give NaN");
            } else if (sv.npts < 4 || (valid && outside)) {
                // A value that reaches none of the three branches, such as one whose scale is too
                // large, is not judged.
                FUZZ_CHECK(std::isnan(v), "a site outside the domain did not give NaN");
            } else if (finite_expected) {
                FUZZ_CHECK(std::isfinite(v), "a site of the domain gave a value that is not finite");
            }
        }
    }
}

// The count checks come first and decide alone.
void check_counts(const DecodedCall& c, const CallOutcome& r)
{
    const size_t nrhs = c.args.size();
    // Comparing the two truth values checks both directions: three inputs with the message fail,
    // and so do five without it.
    FUZZ_CHECK((nrhs == 3 || nrhs == 4) == (r.message != kInputCount),
               "input count and its message disagree");
    if (r.message == kNoOutput) {
        FUZZ_CHECK(c.nlhs == 0, "no-output message with outputs requested");
    }
    if (r.message == kOutputCount) {
        FUZZ_CHECK(c.nlhs >= 2, "output-count message for one output");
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
    static const KnownMessages kKnown = sample_messages();
    {
        DecodedCall c = decode_call(data, size, kShape);
        if (unbounded_scratch(c)) {
            return 0;
        }
        describe_inputs(c.inputs());
        // Taken after decoding, so the count passed to check_call includes the inputs but nothing
        // the call creates.
        const size_t before = mexhost_arrays_alive();
        const CallOutcome r = call_entry(mexFunction, c.nlhs, c.inputs());

        KnownMessages known = kKnown;
        if (r.message.rfind(kSizePrefix, 0) == 0) {
            // Only reported once the structure was read: its fields are sane.
            const SplineView sv = read_spline(c.args[0].get());
            char expected[128];
            // For valdim 2 and npts 10 this gives "(2 x 10)." If the call reports other sizes, its
            // message does not match the entry added here.
            std::snprintf(expected, sizeof expected,
                          "The control points matrix must be of size (%d x %d).",
                          static_cast<int>(sv.valdim), static_cast<int>(sv.npts));
            known.push_back({expected, Stage::Check});
        }
        check_call(r, c.nlhs, known, before);
        check_counts(c, r);
        if (r.ok) {
            check_success(c, r);
        }
    }
    check_host_empty();
    return 0;
}
