/*
 * Loads a compiled module, runs its entry point inside the host's call scope and turns the
 * outcome, a normal return or a C++ exception, into one CallResult. Module finds the entry point
 * once, in its constructor, and call_entry builds the argument arrays, opens the scope, makes the
 * call and closes the scope in one of two ways, depending on how the call ended. The remaining
 * functions build inputs through the host's creation functions, with each new raw pointer going
 * straight into an ArrayPtr, and copy results back into vectors.
 */
#include "mexhost_driver.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace mexhost {

#if defined(_WIN32)

Module::Module(const std::string& path) : path_(path)
{
    // Imports are bound when the file is mapped: a missing name fails here.
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        throw std::runtime_error("cannot load " + path + ": error " +
                                 std::to_string(GetLastError()));
    }
    FARPROC symbol = GetProcAddress(module, "mexFunction");
    if (symbol == nullptr) {
        // A constructor that throws gets no destructor call, so the library has to be released
        // here by hand.
        FreeLibrary(module);
        throw std::runtime_error(path + " exports no mexFunction");
    }
    handle_ = module;
    entry_ = reinterpret_cast<EntryPoint>(reinterpret_cast<void*>(symbol));
}

Module::~Module()
{
    // locks_ is the running sum of locks_taken over the calls made through this object. A positive
    // balance leaves the library mapped after the object is gone.
    if (locks_ <= 0) {
        FreeLibrary(static_cast<HMODULE>(handle_));
    }
}

#else

Module::Module(const std::string& path) : path_(path)
{
    // RTLD_NODELETE: the OpenMP runtime a module pulls in is not marked to
    // stay loaded, and unloading it under its idle worker threads crashes
    // the process. Modules keep no state, so staying mapped changes nothing.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle_ == nullptr) {
        // dlerror clears its message when read, so it is called once and the pointer kept; a
        // second call could give null.
        const char* why = dlerror();
        throw std::runtime_error("cannot load " + path + ": " +
                                 (why != nullptr ? why : "unknown reason"));
    }
    void* symbol = dlsym(handle_, "mexFunction");
    if (symbol == nullptr) {
        // The destructor does not run after a throw from the constructor, so the reference is
        // dropped here.
        dlclose(handle_);
        throw std::runtime_error(path + " exports no mexFunction");
    }
    entry_ = reinterpret_cast<EntryPoint>(symbol);
}

Module::~Module()
{
    // This only gives back the reference: RTLD_NODELETE keeps the code mapped, which is why locks_
    // is not consulted as it is on Windows.
    dlclose(handle_);
}

#endif

CallResult call_entry(EntryPoint entry, int nlhs, const std::vector<const mxArray*>& inputs,
                      bool check_inputs)
{
    if (nlhs < 0) {
        throw std::invalid_argument("nlhs must not be negative");
    }
    // Exactly sized heap arrays, so that a sanitizer sees a module reading
    // past its inputs or writing past its output slots.
    const std::size_t nslots = nlhs > 0 ? static_cast<std::size_t>(nlhs) : 1;
    const int nrhs = static_cast<int>(inputs.size());
    // The trailing parentheses zero the slots, so one the module never sets is null afterwards.
    // With nlhs 0 there is still one slot, since a MEX function may set plhs[0] even when no
    // output was asked for.
    std::unique_ptr<mxArray*[]> plhs(new mxArray*[nslots]());
    std::unique_ptr<const mxArray*[]> prhs(new const mxArray*[inputs.size()]);
    std::copy(inputs.begin(), inputs.end(), prhs.get());

    std::vector<uint64_t> before;
    if (check_inputs) {
        for (const mxArray* in : inputs) {
            // A null input gets a placeholder 0, which keeps before[i] in step with inputs[i].
            before.push_back(in != nullptr ? mexhost_fingerprint(in) : 0);
        }
    }

    CallResult result;
    // Sized before the scope opens, so that handing over the outputs later needs no allocation
    // that could throw and leak them.
    result.outputs.resize(nslots);
    // The host counts locks over all calls and modules, so this call's share is the difference
    // between two readings.
    const long long locks_before = mexhost_lock_count();
    mexhost_begin_call();
    try {
        entry(nlhs, plhs.get(), nrhs, prhs.get());
        result.ok = true;
    } catch (const MexError& e) {
        // MexError derives from std::runtime_error, so its handler must come before the general
        // one, or its message would get the prefix and its counts would be lost. The counts come
        // from the exception because mexhost_abort_call gives no tally.
        result.message = e.what();
        result.arrays_created = e.arrays_in_call;
        result.blocks_outstanding = e.blocks_in_call;
    } catch (const std::exception& e) {
        // Only MexError carries counts, so arrays_created and blocks_outstanding stay 0 here and
        // in the handler below.
        result.message = std::string("unexpected C++ exception: ") + e.what();
    } catch (...) {
        result.message = "unexpected C++ exception";
    }
    if (result.ok) {
        mexhost_call_tally tally{};
        // Must run before the slots are wrapped, because it sets foreign and repeated ones to
        // null. If a module puts one new array in both slots of a call with nlhs 2, slot 1 becomes
        // null, foreign_outputs is 1 and outputs[0] is the sole owner; without this step two
        // owners would destroy the same array.
        mexhost_end_call(plhs.get(), nslots, &tally);
        result.arrays_created = tally.arrays_created;
        result.stray_arrays = tally.stray_arrays;
        result.foreign_outputs = tally.foreign_outputs;
        result.blocks_outstanding = tally.blocks_outstanding;
        for (std::size_t i = 0; i < nslots; ++i) {
            result.outputs[i].reset(plhs[i]);
        }
    } else {
        mexhost_abort_call();
    }
    // Negative when the call undid more locks than it took, which lets a later call cancel an
    // earlier one's lock in Module's sum.
    result.locks_taken = mexhost_lock_count() - locks_before;

    if (check_inputs) {
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            if (inputs[i] != nullptr && mexhost_fingerprint(inputs[i]) != before[i]) {
                result.inputs_unchanged = false;
            }
        }
    }
    return result;
}

namespace {

// No extents give 1, matching the host's padding of missing extents with 1; an extent of 0 gives
// 0.
std::size_t count_of(const std::vector<std::size_t>& dims)
{
    std::size_t n = 1;
    for (std::size_t d : dims) {
        n *= d;
    }
    return n;
}

// An empty list goes to the host as null, meaning zeros; otherwise the length must match, so
// extents {2, 3} need 6 values. Nothing checks that T has the element size of classid: each caller
// must pair them correctly, or the host reads the values at the wrong width.
template <class T>
ArrayPtr make_dense(const std::vector<std::size_t>& dims, mxClassID classid,
                    const std::vector<T>& values)
{
    if (!values.empty() && values.size() != count_of(dims)) {
        throw std::invalid_argument("value count does not match the extents");
    }
    return ArrayPtr(mexhost_create_array(dims.size(), dims.data(), classid, mxREAL,
                                         values.empty() ? nullptr : values.data(),
                                         nullptr));
}

template <class T>
std::vector<T> read_dense(const mxArray* array, mxClassID classid)
{
    // These tests make the cast below valid and stop a sparse array's stored values, or the real
    // part alone, from passing as the whole array.
    if (mexhost_class_of(array) != classid || mxIsSparse(array) ||
        mxIsComplex(array)) {
        throw std::invalid_argument("not a dense real array of the asked class");
    }
    const T* data = static_cast<const T*>(mxGetData(array));
    const std::size_t n = mxGetNumberOfElements(array);
    // An empty array has a null data pointer, so it is turned into an empty vector without
    // touching data.
    return n > 0 ? std::vector<T>(data, data + n) : std::vector<T>();
}

}  // namespace

ArrayPtr make_double(const std::vector<std::size_t>& dims,
                     const std::vector<double>& values)
{
    return make_dense(dims, mxDOUBLE_CLASS, values);
}

ArrayPtr make_scalar(double value)
{
    return make_double({1, 1}, {value});
}

ArrayPtr make_complex(const std::vector<std::size_t>& dims,
                      const std::vector<double>& re, const std::vector<double>& im)
{
    // Unlike the real builders, this has no shorthand for zeros: empty lists pass only if the
    // extents hold no elements.
    if (re.size() != count_of(dims) || im.size() != re.size()) {
        throw std::invalid_argument("value count does not match the extents");
    }
    return ArrayPtr(mexhost_create_array(dims.size(), dims.data(), mxDOUBLE_CLASS,
                                         mxCOMPLEX, re.data(), im.data()));
}

ArrayPtr make_int32(const std::vector<std::size_t>& dims,
                    const std::vector<int32_t>& values)
{
    return make_dense(dims, mxINT32_CLASS, values);
}

ArrayPtr make_single(const std::vector<std::size_t>& dims,
                     const std::vector<float>& values)
{
    return make_dense(dims, mxSINGLE_CLASS, values);
}

// Values are bytes because the host stores a logical in one byte, while std::vector<bool> packs
// bits and has no such array to pass.
ArrayPtr make_logical(const std::vector<std::size_t>& dims,
                      const std::vector<uint8_t>& values)
{
    return make_dense(dims, mxLOGICAL_CLASS, values);
}

ArrayPtr make_string(const std::string& text)
{
    // The host measures the text with strlen, so characters after an embedded null byte are not
    // taken.
    return ArrayPtr(mexhost_create_string(text.c_str()));
}

ArrayPtr make_sparse(std::size_t m, std::size_t n, const std::vector<std::size_t>& jc,
                     const std::vector<std::size_t>& ir, const std::vector<double>& pr)
{
    // Only lengths are checked: 3 columns need 4 column starts. The order of jc and the range of
    // ir are up to the caller.
    if (jc.size() != n + 1 || ir.size() != pr.size()) {
        throw std::invalid_argument("sparse storage arrays of the wrong length");
    }
    return ArrayPtr(mexhost_create_sparse(m, n, pr.size(), jc.data(), ir.data(),
                                          pr.data()));
}

ArrayPtr make_struct(const std::vector<std::size_t>& dims,
                     const std::vector<std::string>& names)
{
    // These pointers borrow from names, which stays alive and unchanged until the host call
    // returns.
    std::vector<const char*> raw;
    for (const std::string& name : names) {
        raw.push_back(name.c_str());
    }
    return ArrayPtr(mexhost_create_struct(dims.size(), dims.data(),
                                          static_cast<int>(raw.size()), raw.data()));
}

ArrayPtr make_scalar_struct(const std::vector<std::pair<std::string, double>>& fields)
{
    std::vector<std::string> names;
    for (const auto& field : fields) {
        names.push_back(field.first);
    }
    // The fields start unset and are filled one by one; if a step throws, s destroys the structure
    // with the values it already holds.
    ArrayPtr s = make_struct({1, 1}, names);
    for (const auto& field : fields) {
        set_field(s.get(), 0, field.first, make_scalar(field.second));
    }
    return s;
}

ArrayPtr make_cell(const std::vector<std::size_t>& dims)
{
    return ArrayPtr(mexhost_create_cell(dims.size(), dims.data()));
}

void set_cell(mxArray* cell, std::size_t index, ArrayPtr value)
{
    // Ownership is given up only after the host call has returned. If that throws, value still
    // owns the array and destroys it; releasing first would leak it.
    mexhost_set_cell(cell, index, value.get());
    value.release();
}

ArrayPtr make_mapped(const std::vector<std::size_t>& dims, mxClassID classid)
{
    return ArrayPtr(mexhost_create_mapped(dims.size(), dims.data(), classid));
}

void set_field(mxArray* structure, std::size_t index, const std::string& name,
               ArrayPtr value)
{
    // Released after the call for the same reason as in set_cell.
    mexhost_set_field(structure, index, name.c_str(), value.get());
    value.release();
}

std::vector<std::size_t> dims_of(const mxArray* array)
{
    const std::size_t* dims = mxGetDimensions(array);
    // The extents are copied, so the result stays valid after the array is destroyed.
    return std::vector<std::size_t>(dims, dims + mxGetNumberOfDimensions(array));
}

std::vector<double> doubles_of(const mxArray* array)
{
    return read_dense<double>(array, mxDOUBLE_CLASS);
}

std::vector<int32_t> int32s_of(const mxArray* array)
{
    return read_dense<int32_t>(array, mxINT32_CLASS);
}

std::vector<float> singles_of(const mxArray* array)
{
    return read_dense<float>(array, mxSINGLE_CLASS);
}

}  // namespace mexhost
