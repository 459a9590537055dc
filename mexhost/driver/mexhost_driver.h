// Driver for tests and benchmarks: loads a MEX module, calls its entry point
// inside the host's call scope, and reports what the call returned or the
// error it ended with, with what it left behind. Also small builders that
// hand arrays out as owning pointers.
#pragma once

#include "mex.h"
#include "mexhost_builder.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mexhost {

struct ArrayDeleter {
    void operator()(mxArray* array) const noexcept { mexhost_destroy(array); }
};
using ArrayPtr = std::unique_ptr<mxArray, ArrayDeleter>;

using EntryPoint = void (*)(int, mxArray**, int, const mxArray**);

struct CallResult {
    bool ok = false;                    // false: the call ended with an error
    std::string message;                // the error message
    std::vector<ArrayPtr> outputs;      // max(nlhs, 1) slots, null where unset
    std::size_t arrays_created = 0;     // by the call, alive at its end or error
    std::size_t stray_arrays = 0;       // created, not left in a slot (success)
    std::size_t foreign_outputs = 0;    // slots with arrays the call did not create
    std::size_t blocks_outstanding = 0; // its mxMalloc blocks not freed, at the
                                        // end or at the error
    bool inputs_unchanged = true;       // false if the call wrote into an input
    long long locks_taken = 0;          // mexLock less mexUnlock calls of the call
};

// Calls an entry point with nlhs and the inputs inside the host's call
// scope. The host disposes of whatever the call created except the arrays
// left in the output slots, which pass to the result. A C++ exception other
// than the host's error is reported as a failed call whose message starts
// "unexpected C++ exception". check_inputs fingerprints the inputs before
// and after, which reads all their data twice.
CallResult call_entry(EntryPoint entry, int nlhs, const std::vector<const mxArray*>& inputs,
                      bool check_inputs = true);

class Module {
public:
    // Loads the module now, with every symbol bound; throws
    // std::runtime_error with the loader's message on failure. On Linux it
    // stays mapped after the Module is gone (see the source); on Windows it
    // is unloaded then, unless a call locked it (mexLock), as MATLAB does.
    explicit Module(const std::string& path);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // call_entry on the module's mexFunction.
    CallResult call(int nlhs, const std::vector<const mxArray*>& inputs) const
    {
        CallResult r = call_entry(entry_, nlhs, inputs, check_inputs_);
        locks_ += r.locks_taken;
        return r;
    }

    // Whether the module's calls have locked it in the host.
    bool locked() const { return locks_ > 0; }

    // Fingerprinting the inputs before and after each call reads all their
    // data twice; benchmarks switch it off.
    void set_input_check(bool on) { check_inputs_ = on; }

    EntryPoint entry() const { return entry_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    void* handle_ = nullptr;
    EntryPoint entry_ = nullptr;
    bool check_inputs_ = true;
    mutable long long locks_ = 0;
};

// Builders. Values are given in storage order (column after column); an
// empty value list means zeros. A list of the wrong length throws
// std::invalid_argument. Host failures throw MexError.
ArrayPtr make_double(const std::vector<std::size_t>& dims,
                     const std::vector<double>& values = {});
ArrayPtr make_scalar(double value);
ArrayPtr make_complex(const std::vector<std::size_t>& dims,
                      const std::vector<double>& re,
                      const std::vector<double>& im);
ArrayPtr make_int32(const std::vector<std::size_t>& dims,
                    const std::vector<int32_t>& values = {});
ArrayPtr make_single(const std::vector<std::size_t>& dims,
                     const std::vector<float>& values = {});
ArrayPtr make_logical(const std::vector<std::size_t>& dims,
                      const std::vector<uint8_t>& values = {});
ArrayPtr make_string(const std::string& text);
ArrayPtr make_sparse(std::size_t m, std::size_t n,
                     const std::vector<std::size_t>& jc,
                     const std::vector<std::size_t>& ir,
                     const std::vector<double>& pr);
ArrayPtr make_struct(const std::vector<std::size_t>& dims,
                     const std::vector<std::string>& names);
// A 1 x 1 structure whose fields hold real double scalars, in this order.
ArrayPtr make_scalar_struct(
    const std::vector<std::pair<std::string, double>>& fields);
// A cell of the given extents; set_cell fills element index (the cell takes
// the value over).
ArrayPtr make_cell(const std::vector<std::size_t>& dims);
void set_cell(mxArray* cell, std::size_t index, ArrayPtr value);
ArrayPtr make_mapped(const std::vector<std::size_t>& dims,
                     mxClassID classid = mxDOUBLE_CLASS);
// The structure takes the value over.
void set_field(mxArray* structure, std::size_t index, const std::string& name,
               ArrayPtr value);

// Read-back for assertions.
std::vector<std::size_t> dims_of(const mxArray* array);
std::vector<double> doubles_of(const mxArray* array);  // dense real double
std::vector<int32_t> int32s_of(const mxArray* array);  // dense int32
std::vector<float> singles_of(const mxArray* array);   // dense real single

}  // namespace mexhost
