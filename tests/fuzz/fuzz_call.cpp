/*
 * Judges one call of a module's entry point by its outcome record and the host's counters, and
 * reads inputs back for the per-module checks. A harness calls init_host once, fills a message
 * table, counts the live arrays after decoding an input and passes that count with the outcome to
 * check_call. For a refusal, the stage stored with the message decides what the call may have
 * held. read_spline uses the fields without testing them, so it comes after an outcome that shows
 * the arguments were accepted. check_host_empty follows when the decoded arrays are gone.
 */
#include "fuzz_call.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "mexhost_builder.h"

namespace quvo_fuzz {

void init_host()
{
    mexhost_set_allocation_limit(kHostAllocationLimit);
}

// The format must hold exactly one %s, which takes the name; all texts made in one call share the
// stage.
void add_named(KnownMessages& known, const char* format, std::vector<const char*> names,
               Stage stage)
{
    for (const char* name : names) {
        // A text cut off at 159 characters would equal no full message in check_call, which
        // compares whole strings.
        char buffer[160];
        std::snprintf(buffer, sizeof buffer, format, name);
        known.push_back({buffer, stage});
    }
}

KnownMessages spline_struct_messages()
{
    KnownMessages known = {
        {"The spline structure is not a structure.", Stage::Check},
        {"The spline structure must not be an array of structures.", Stage::Check},
        {"The spline structure must contain 4 fields.", Stage::Check},
        {"Out of memory.", Stage::Host},
    };
    add_named(known, "'%s': non-existant field.", {"tmin", "tmax", "npts", "valdim"});
    add_named(known, "Value %s must be a real scalar.", {"tmin", "tmax", "npts", "valdim"});
    add_named(known, "Value %s must have an integer part between -2147483644 and 2147483647.",
              {"npts", "valdim"});
    return known;
}

void violated(const std::string& what, const char* condition, const char* file, int line)
{
    std::fprintf(stderr, "\nquvo fuzz: property violated at %s:%d\n  %s\n  condition: %s\n",
                 file, line, what.c_str(), condition);
    std::fflush(stderr);
    std::abort();
}

void check_call(const CallOutcome& r, int nlhs, const KnownMessages& known, size_t arrays_before)
{
    // QUVO_FUZZ_VERBOSE=1 shows what each call got, to review a corpus.
    static const bool verbose = std::getenv("QUVO_FUZZ_VERBOSE") != nullptr;
    if (verbose) {
        std::fprintf(stderr, "quvo fuzz: nlhs %d, %s\n", nlhs,
                     r.ok ? "success" : ("\"" + r.message + "\"").c_str());
    }
    FUZZ_CHECK(r.inputs_unchanged, "the call wrote into an input");
    size_t outputs = 0;
    for (const mexhost::ArrayPtr& out : r.outputs) {
        outputs += out != nullptr ? 1 : 0;
    }
    if (r.ok) {
        FUZZ_CHECK(nlhs >= 1, "a call without outputs succeeded");
        for (int i = 0; i < nlhs; ++i) {
            FUZZ_CHECK(r.outputs[i] != nullptr, "a requested output was left unset");
        }
        FUZZ_CHECK(r.stray_arrays == 0, "the call left arrays outside its output slots");
        FUZZ_CHECK(r.foreign_outputs == 0, "an output slot holds an array the call did not create");
        FUZZ_CHECK(r.blocks_outstanding == 0, "the call left host memory blocks");
        FUZZ_CHECK(r.arrays_created == outputs, "arrays created besides the outputs");
    } else {
        // The loop runs to the end of the table, so of two entries with the same text the later
        // one sets the stage.
        const KnownMessage* found = nullptr;
        for (const KnownMessage& m : known) {
            if (m.text == r.message) {
                found = &m;
            }
        }
        // An unlisted text aborts here, so found is not null below.
        FUZZ_CHECK(found != nullptr, "unknown message: \"" + r.message + "\"");
        switch (found->stage) {
        case Stage::Check:
            FUZZ_CHECK(r.arrays_created == 0 && r.blocks_outstanding == 0,
                       "a refused argument left arrays or host memory: " + r.message);
            break;
        case Stage::AfterResult:
            FUZZ_CHECK(r.arrays_created == 1 && r.blocks_outstanding == 0,
                       "the domain refusal held more than its result: " + r.message);
            break;
        case Stage::AfterOutputs:
            // One array is allowed even for nlhs 0, since a MEX function may set plhs[0] then:
            // nlhs 0 and 1 both give 1, nlhs 3 gives 3.
            FUZZ_CHECK(r.arrays_created <= static_cast<size_t>(std::max(nlhs, 1)) &&
                           r.blocks_outstanding == 0,
                       "the refusal held more than its outputs: " + r.message);
            break;
        case Stage::Memory:
            FUZZ_CHECK(r.blocks_outstanding == 0 && r.arrays_created <= 1,
                       "the memory refusal held host memory: " + r.message);
            break;
        // An allocation can be refused at any point of a call, so nothing is asked of what it
        // held; the checks below still apply.
        case Stage::Host:
            break;
        }
        FUZZ_CHECK(outputs == 0, "a failed call handed out outputs");
    }
    FUZZ_CHECK(mexhost_blocks_outstanding() == 0, "host memory outstanding after the call");
    // The inputs are part of arrays_before: 5 arrays before and 2 outputs must give 7 now, and a
    // failed call must give 5 again.
    FUZZ_CHECK(mexhost_arrays_alive() == arrays_before + outputs,
               "arrays alive after the call besides inputs and outputs");
}

namespace {

void describe(const mxArray* a, int depth)
{
    const mxClassID cls = mexhost_class_of(a);
    std::fprintf(stderr, "%*sclass %d%s%s, dims", depth * 2, "", static_cast<int>(cls),
                 mxIsComplex(a) ? " complex" : "", mxIsSparse(a) ? " sparse" : "");
    for (size_t d : mexhost::dims_of(a)) {
        std::fprintf(stderr, " %zu", d);
    }
    if (cls == mxSTRUCT_CLASS) {
        std::fprintf(stderr, ", %d fields\n", mxGetNumberOfFields(a));
        static const char* const kNames[] = {"tmin", "tmax", "npts", "valdim"};
        for (const char* name : kNames) {
            // Only element 0 is shown, and a missing field is printed as such, because inputs the
            // module will refuse come here too.
            const mxArray* f = mxGetField(a, 0, name);
            std::fprintf(stderr, "%*s%s:%s\n", depth * 2 + 2, "", name, f ? "" : " (none)");
            if (f != nullptr) {
                describe(f, depth + 2);
            }
        }
        return;
    }
    std::fprintf(stderr, "\n");
    if (cls == mxDOUBLE_CLASS && !mxIsSparse(a) && mxGetNumberOfElements(a) <= 32) {
        const double* p = doubles_or_null(a);
        std::fprintf(stderr, "%*s", depth * 2 + 2, "");
        for (size_t i = 0; i < mxGetNumberOfElements(a); ++i) {
            std::fprintf(stderr, " %.17g", p[i]);
        }
        std::fprintf(stderr, "\n");
    }
}

}  // namespace

// The harness calls this before the entry point, so the arguments are on record even when the call
// itself crashes.
void describe_inputs(const std::vector<const mxArray*>& inputs)
{
    if (std::getenv("QUVO_FUZZ_VERBOSE") == nullptr) {
        return;
    }
    for (size_t i = 0; i < inputs.size(); ++i) {
        std::fprintf(stderr, "quvo fuzz: input %zu: ", i + 1);
        describe(inputs[i], 0);
    }
}

void check_host_empty()
{
    FUZZ_CHECK(mexhost_arrays_alive() == 0, "arrays left alive after the input was released");
    FUZZ_CHECK(mexhost_blocks_outstanding() == 0, "host memory left after the input");
}

bool SplineView::valid() const
{
    // npts is tested before spacing() runs, which divides by npts - 3. Finite bounds are not
    // enough: -1e308 and 1e308 give an infinite width, which the last line rejects along with a
    // subnormal spacing.
    if (npts < 4 || !std::isfinite(tmin) || !std::isfinite(tmax) || !(tmin < tmax)) {
        return false;
    }
    const double h = spacing();
    return std::isfinite(tmax - tmin) && std::isfinite(h) && h >= DBL_MIN;
}

bool SplineView::domain_holds_intervals() const
{
    return std::isfinite(tmin) && std::isfinite(tmax) && tmin < tmax && std::isfinite(tmax - tmin);
}

double SplineView::spacing() const
{
    // npts control points span npts - 3 intervals: 0 to 1 with npts 7 gives 0.25.
    return (tmax - tmin) / static_cast<double>(npts - 3);
}

double scalar_of(const mxArray* array)
{
    return mxGetScalar(array);
}

SplineView read_spline(const mxArray* structure)
{
    SplineView v;
    v.tmin = scalar_of(mxGetField(structure, 0, "tmin"));
    v.tmax = scalar_of(mxGetField(structure, 0, "tmax"));
    // 7.9 is read as 7. The cast needs a value in the int64_t range, which an accepted structure
    // has.
    v.npts = static_cast<int64_t>(std::trunc(scalar_of(mxGetField(structure, 0, "npts"))));
    v.valdim = static_cast<int64_t>(std::trunc(scalar_of(mxGetField(structure, 0, "valdim"))));
    return v;
}

bool is_dense_real_double(const mxArray* array)
{
    return mexhost_class_of(array) == mxDOUBLE_CLASS && !mxIsComplex(array) && !mxIsSparse(array);
}

const double* doubles_or_null(const mxArray* array)
{
    return mxGetNumberOfElements(array) > 0 ? mxGetPr(array) : nullptr;
}

std::vector<size_t> dims_of(const mxArray* array)
{
    return mexhost::dims_of(array);
}

long double scale_bound(double h, int64_t dt)
{
    // An x87 long double reaches further than a double: h = 1e-150 and dt = 3 give 1e450, which a
    // double would turn into infinity.
    return powl(1.0L / static_cast<long double>(h), static_cast<long double>(dt));
}

}  // namespace quvo_fuzz
