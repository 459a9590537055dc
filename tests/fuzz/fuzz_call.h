// Calling a module's entry point, linked into the fuzzer, inside the
// stand-in host's call scope; the properties every call must have; and
// readers of the inputs for the per-module oracles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mexhost_driver.h"

namespace quvo_fuzz {

using mexhost::EntryPoint;
using CallOutcome = mexhost::CallResult;

// Largest single host allocation during a fuzz run: a claimed size that
// passes the modules' checks ends in the host's "Out of memory." instead of
// a real allocation, which keeps every run small and fast.
constexpr size_t kHostAllocationLimit = size_t{16} << 20;
void init_host();

// The driver's call; a C++ exception other than the host's error comes
// back with a message no module has, which check_call reports.
using mexhost::call_entry;

// What a message tells about the call at the moment it was reported.
enum class Stage {
    Check,        // an argument check: nothing created, no host memory held
    AfterResult,  // the collocation domain refusal: the result exists, nothing else
    AfterOutputs, // a refusal once all outputs exist: those, nothing else
    Memory,       // the module's own memory refusal: no host memory held
    Host,         // the stand-in host's own refusal of an allocation
};

struct KnownMessage {
    std::string text;
    Stage stage;
};
using KnownMessages = std::vector<KnownMessage>;

// The spline-structure messages and the host's "Out of memory.", which
// every module shares (collocation modules add npts' sign check).
KnownMessages spline_struct_messages();
// "Value %s must be a real scalar." and friends, for each name.
void add_named(KnownMessages& known, const char* format, std::vector<const char*> names,
               Stage stage = Stage::Check);

// Reports a broken property and aborts, so that libFuzzer keeps the input.
[[noreturn]] void violated(const std::string& what, const char* condition, const char* file,
                           int line);
#define FUZZ_CHECK(cond, what)                                           \
    do {                                                                 \
        if (!(cond)) {                                                   \
            ::quvo_fuzz::violated((what), #cond, __FILE__, __LINE__);    \
        }                                                                \
    } while (0)

// Every call: an error carries a known message and leaves what its stage
// allows; a success leaves exactly its outputs and no host memory; inputs
// are never written; the host holds nothing of the call afterwards.
void check_call(const CallOutcome& r, int nlhs, const KnownMessages& known,
                size_t arrays_before);
// With QUVO_FUZZ_VERBOSE set: prints the arguments of a call, to triage a
// finding.
void describe_inputs(const std::vector<const mxArray*>& inputs);

// After an input is done and all its arrays are gone: the host is empty.
void check_host_empty();

// Readers for the oracles, on inputs a successful call accepted.
struct SplineView {
    double tmin = 0;
    double tmax = 0;
    int64_t npts = 0;    // truncated toward zero, as the modules read it
    int64_t valdim = 0;
    // npts >= 4, finite tmin < tmax and a finite, normal knot spacing: the
    // conditions under which in-domain sites get in-range intervals.
    bool valid() const;
    // Finite bounds, tmin < tmax and a finite width: a domain that holds
    // knot intervals. quvo_sample gives NaN at every site of any other, and
    // the collocation modules refuse it.
    bool domain_holds_intervals() const;
    double spacing() const;
};
// The four fields of element 0, read as the modules read them (only after
// read_spline_struct accepted the structure).
SplineView read_spline(const mxArray* structure);
double scalar_of(const mxArray* array);
// Elements of a dense real double array (empty for none).
const double* doubles_or_null(const mxArray* array);
std::vector<size_t> dims_of(const mxArray* array);
bool is_dense_real_double(const mxArray* array);
// 1 / h^dt in long double, to know whether finite results can be expected.
long double scale_bound(double h, int64_t dt);

}  // namespace quvo_fuzz
