// What the parts of the stand-in host share: the layout of an array, the
// bookkeeping of the open call, and the ways an operation ends in an error.
#pragma once

#include "matrix.h"

#include <cstddef>
#include <string>
#include <vector>

// Set while an array is alive; checked on every use so that a handle that
// was never an array, or was destroyed, is reported instead of read.
constexpr unsigned kLiveArray = 0x6d784172u;
constexpr unsigned kDeadArray = 0xdeadda7au;

struct mxArray_tag {
    unsigned magic = kLiveArray;
    mxClassID classid = mxUNKNOWN_CLASS;
    bool complex = false;
    bool sparse = false;
    bool mapped = false;        // data is a private anonymous mapping
    bool in_call = false;       // created during the open call, owned by it
    bool in_structure = false;  // owned by a field of a structure
    std::vector<size_t> dims;   // at least two extents
    size_t numel = 0;
    size_t data_bytes = 0;      // size of re, and of im when complex
    void* re = nullptr;         // null for an empty dense array
    void* im = nullptr;
    size_t nzmax = 0;           // sparse capacity, at least 1
    size_t* ir = nullptr;
    size_t* jc = nullptr;       // columns + 1 entries
    std::vector<std::string> field_names;
    std::vector<mxArray*> field_values;  // element e, field f at e * fields + f;
                                         // a cell's element e at e
};

namespace mexhost_detail {

// Throws mexhost::MexError with the counts of the open call.
[[noreturn]] void raise(const std::string& message);
[[noreturn]] void out_of_memory();
// A use of the interface that the real hosts leave undefined.
[[noreturn]] void misuse(const char* operation, const char* what);

// Operations that change the host's state may only run on the thread that
// opened the call: a kernel calling one from a worker thread is a fault
// that cannot be reported as an error, so it ends the process.
void require_call_thread(const char* operation);

// Counts one allocation against the injected failure and the size limit;
// ends with "Out of memory." when either says no.
void admit_allocation(size_t bytes);

const mxArray* live(const mxArray* array, const char* operation);
mxArray* live(mxArray* array, const char* operation);

bool checked_product(size_t a, size_t b, size_t* out);
bool checked_sum(size_t a, size_t b, size_t* out);
// Bytes per element of a dense class, 0 for the others.
size_t element_size(mxClassID classid);
bool is_numeric(mxClassID classid);

// Creation and destruction; every new array is registered with the open call.
// Zero-filled, or filled with MEXHOST_UNINIT_BYTE when uninit.
mxArray* new_dense(size_t ndim, const size_t* dims, mxClassID classid,
                   mxComplexity flag, const char* operation, bool uninit = false);
mxArray* new_sparse(size_t m, size_t n, size_t nzmax, mxComplexity flag,
                    const char* operation);
mxArray* new_struct(size_t ndim, const size_t* dims,
                    const std::vector<std::string>& names);
mxArray* new_mapped(size_t ndim, const size_t* dims, mxClassID classid);
mxArray* new_cell(size_t ndim, const size_t* dims);
void destroy_array(mxArray* array);

void register_array(mxArray* array);
void unregister_array(mxArray* array);
// Takes an array out of the open call's clean-up; it stays alive.
void detach_from_call(mxArray* array);

}  // namespace mexhost_detail
