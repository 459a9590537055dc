// Creation and destruction of host arrays: shape rules, size checks and the
// storage behind each kind of array.
#include "host_internal.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace mexhost_detail {

// Returns false when a * b does not fit in size_t; *out then holds the wrapped value, so the
// result must be tested before it is used. Inputs are taken by value, so out may point at one of
// them, as shape_array does with columns.
bool checked_product(size_t a, size_t b, size_t* out)
{
    return !__builtin_mul_overflow(a, b, out);
}

bool checked_sum(size_t a, size_t b, size_t* out)
{
    return !__builtin_add_overflow(a, b, out);
}

// The 0 for a class without dense storage is an answer callers test: new_dense refuses the class
// on it.
size_t element_size(mxClassID classid)
{
    switch (classid) {
    case mxLOGICAL_CLASS:
    case mxINT8_CLASS:
    case mxUINT8_CLASS:
        return 1;
    case mxCHAR_CLASS:
    case mxINT16_CLASS:
    case mxUINT16_CLASS:
        return 2;
    case mxSINGLE_CLASS:
    case mxINT32_CLASS:
    case mxUINT32_CLASS:
        return 4;
    case mxDOUBLE_CLASS:
    case mxINT64_CLASS:
    case mxUINT64_CLASS:
        return 8;
    default:
        return 0;
    }
}

// A range test, so it depends on the numeric classes standing together in matrix.h; logical and
// char lie outside the range and cannot be made complex or mapped.
bool is_numeric(mxClassID classid)
{
    return classid >= mxDOUBLE_CLASS && classid <= mxUINT64_CLASS;
}

// The null test comes first because the second check reads through the pointer. The array is
// handed back so that a caller can use the call inside an expression.
const mxArray* live(const mxArray* array, const char* operation)
{
    if (array == nullptr) {
        misuse(operation, "the array is null.");
    }
    if (array->magic != kLiveArray) {
        misuse(operation, "the handle is not a live array.");
    }
    return array;
}

mxArray* live(mxArray* array, const char* operation)
{
    // The cast selects the const overload; without it this function would call itself forever.
    live(static_cast<const mxArray*>(array), operation);
    return array;
}

namespace {

// Fewer than two extents are padded with 1 and trailing extents of 1 past
// the second dropped, so that equal shapes always compare equal. Both the
// element count and the column count (product of the extents after the
// first, which can overflow when the first is 0) must fit in 64 bits.
void shape_array(mxArray* a, size_t ndim, const size_t* dims,
                 const char* operation)
{
    // Null extents are accepted only with ndim 0, which the padding below turns into a 1 x 1
    // shape.
    if (ndim > 0 && dims == nullptr) {
        misuse(operation, "the extents are null.");
    }
    a->dims.assign(dims, dims + ndim);
    while (a->dims.size() < 2) {
        a->dims.push_back(1);
    }
    // {2, 3, 1, 1} becomes {2, 3}, while {2, 1, 3} keeps its inner 1.
    while (a->dims.size() > 2 && a->dims.back() == 1) {
        a->dims.pop_back();
    }
    // The first extent is left out of this product because a 0 there would hide an overflow: {0,
    // 2^40, 2^40} has no elements, yet its column count of 2^80 is refused.
    size_t columns = 1;
    for (size_t k = 1; k < a->dims.size(); ++k) {
        if (!checked_product(columns, a->dims[k], &columns)) {
            out_of_memory();
        }
    }
    if (!checked_product(a->dims[0], columns, &a->numel)) {
        out_of_memory();
    }
}

// calloc may answer a zero-byte request with null, which would look like a failure here, so at
// least one byte is asked for. The memory must be released with free.
void* zeroed(size_t bytes)
{
    void* p = std::calloc(bytes > 0 ? bytes : 1, 1);
    if (p == nullptr) {
        out_of_memory();
    }
    return p;
}

// Must run before the flag is compared with mxCOMPLEX, since an unknown value would otherwise pass
// for real.
mxComplexity checked_flag(mxComplexity flag, const char* operation)
{
    if (flag != mxREAL && flag != mxCOMPLEX) {
        misuse(operation, "the complexity flag is neither mxREAL nor mxCOMPLEX.");
    }
    return flag;
}

// Owns a half-built array until it is registered; the C++ parts of the
// array may throw std::bad_alloc, which ends the operation like any other
// failed allocation.
// Zero-filled memory that costs nothing until written. Untouched pages of a
// private anonymous mapping read as zero and all share one physical page;
// no swap is reserved for them. Windows charges committed pages against
// its commit limit even untouched, so there a claim beyond it fails.
void* map_zero_pages(size_t bytes)
{
#if defined(_WIN32)
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
    void* region = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // mmap reports failure as MAP_FAILED, not null; after the conversion new_mapped can make the
    // same test on both platforms.
    return region == MAP_FAILED ? nullptr : region;
#endif
}

// munmap needs the length that was mapped, which data_bytes keeps, whereas VirtualFree with
// MEM_RELEASE demands a size of 0 and frees the whole region.
void unmap_pages(void* region, size_t bytes)
{
#if defined(_WIN32)
    (void)bytes;
    VirtualFree(region, 0, MEM_RELEASE);
#else
    munmap(region, bytes);
#endif
}

// The error functions throw, so a check that fails between allocation and publish unwinds through
// this destructor and frees whatever had been attached so far.
struct Pending {
    std::unique_ptr<mxArray> array;
    Pending() : array(new (std::nothrow) mxArray)
    {
        if (!array) {
            out_of_memory();
        }
    }
    // Buffers not yet allocated are still null, which free accepts. A mapped region did not come
    // from malloc, so it is unmapped and its pointer cleared before the free below. The live count
    // is untouched because the array was not registered.
    ~Pending()
    {
        if (array) {
            if (array->mapped) {
                unmap_pages(array->re, array->data_bytes);
                array->re = nullptr;
            }
            std::free(array->re);
            std::free(array->im);
            std::free(array->ir);
            std::free(array->jc);
        }
    }
    mxArray* publish()
    {
        // Ownership is given up before registering: register_array destroys the array itself when
        // it cannot record it, and a pointer still held here would then be freed twice.
        mxArray* a = array.release();
        register_array(a);
        return a;
    }
};

}  // namespace

// Arguments are checked before anything is allocated. Both parts of a complex array are admitted
// as one request, so an injected failure counts arrays here, not buffers.
mxArray* new_dense(size_t ndim, const size_t* dims, mxClassID classid,
                   mxComplexity flag, const char* operation, bool uninit)
{
    const size_t size = element_size(classid);
    if (size == 0) {
        misuse(operation, "the class has no dense numeric storage.");
    }
    checked_flag(flag, operation);
    if (flag == mxCOMPLEX && !is_numeric(classid)) {
        misuse(operation, "only numeric classes can be complex.");
    }
    Pending p;
    mxArray* a = p.array.get();
    try {
        shape_array(a, ndim, dims, operation);
    } catch (const std::bad_alloc&) {
        out_of_memory();
    }
    a->classid = classid;
    a->complex = flag == mxCOMPLEX;
    size_t total = 0;
    // data_bytes is the size of one part. A 3 x 4 complex double array has numel 12, data_bytes 96
    // and total 192.
    if (!checked_product(a->numel, size, &a->data_bytes) ||
        !checked_product(a->data_bytes, a->complex ? 2 : 1, &total)) {
        out_of_memory();
    }
    admit_allocation(total);
    // Empty arrays hold no data, so a module that reads one fails loudly.
    if (a->numel > 0) {
        a->re = zeroed(a->data_bytes);
        if (a->complex) {
            a->im = zeroed(a->data_bytes);
        }
        if (uninit) {
            std::memset(a->re, MEXHOST_UNINIT_BYTE, a->data_bytes);
            if (a->complex) {
                std::memset(a->im, MEXHOST_UNINIT_BYTE, a->data_bytes);
            }
        }
    }
    return p.publish();
}

// The zero fill leaves every column start at 0, which is already a valid matrix without entries.
// The caller fills in jc, ir and the values afterwards.
mxArray* new_sparse(size_t m, size_t n, size_t nzmax, mxComplexity flag,
                    const char* operation)
{
    checked_flag(flag, operation);
    Pending p;
    mxArray* a = p.array.get();
    const size_t dims[2] = {m, n};
    try {
        shape_array(a, 2, dims, operation);
    } catch (const std::bad_alloc&) {
        out_of_memory();
    }
    a->classid = mxDOUBLE_CLASS;
    a->complex = flag == mxCOMPLEX;
    a->sparse = true;
    // As in MATLAB, a capacity of 0 becomes 1.
    a->nzmax = nzmax > 0 ? nzmax : 1;
    size_t value_bytes = 0;
    size_t starts = 0;
    size_t start_bytes = 0;
    size_t total = 0;
    // The factor covers values and row indices, plus imaginary values when complex. With 8-byte
    // size_t, a real matrix with n = 3 and nzmax = 5 needs 2 * 40 bytes and 4 * 8 for the starts,
    // 112 in all.
    if (!checked_product(a->nzmax, sizeof(double), &value_bytes) ||
        !checked_sum(n, 1, &starts) ||
        !checked_product(starts, sizeof(size_t), &start_bytes) ||
        !checked_product(value_bytes, a->complex ? 3 : 2, &total) ||
        !checked_sum(total, start_bytes, &total)) {
        out_of_memory();
    }
    admit_allocation(total);
    a->data_bytes = value_bytes;
    a->re = zeroed(value_bytes);
    if (a->complex) {
        a->im = zeroed(value_bytes);
    }
    // Row indices reuse the byte count of the values, which relies on size_t being no wider than
    // double.
    a->ir = static_cast<size_t*>(zeroed(value_bytes));
    a->jc = static_cast<size_t*>(zeroed(start_bytes));
    return p.publish();
}

mxArray* new_struct(size_t ndim, const size_t* dims,
                    const std::vector<std::string>& names)
{
    Pending p;
    mxArray* a = p.array.get();
    size_t slots = 0;
    try {
        shape_array(a, ndim, dims, "mexhost_create_struct");
        a->classid = mxSTRUCT_CLASS;
        // The max_size test keeps the byte count below from overflowing and keeps assign from
        // throwing std::length_error, which the handler for std::bad_alloc would not catch.
        if (!checked_product(a->numel, names.size(), &slots) ||
            slots > a->field_values.max_size()) {
            out_of_memory();
        }
        admit_allocation(slots * sizeof(mxArray*));
        a->field_names = names;
        a->field_values.assign(slots, nullptr);
    } catch (const std::bad_alloc&) {
        out_of_memory();
    }
    return p.publish();
}

// Uses the slot vector of a structure with one slot per element and no names, so destroy_array
// needs no separate case. Slots stay null until mexhost_set_cell fills them.
mxArray* new_cell(size_t ndim, const size_t* dims)
{
    Pending p;
    mxArray* a = p.array.get();
    try {
        shape_array(a, ndim, dims, "mexhost_create_cell");
        a->classid = mxCELL_CLASS;
        if (a->numel > a->field_values.max_size()) {
            out_of_memory();
        }
        admit_allocation(a->numel * sizeof(mxArray*));
        a->field_values.assign(a->numel, nullptr);
    } catch (const std::bad_alloc&) {
        out_of_memory();
    }
    return p.publish();
}

// Does not go through admit_allocation, so a mapping is neither held to the allocation limit nor
// counted towards an injected failure.
mxArray* new_mapped(size_t ndim, const size_t* dims, mxClassID classid)
{
    const char* operation = "mexhost_create_mapped";
    if (!is_numeric(classid)) {
        misuse(operation, "only numeric classes can be mapped.");
    }
    Pending p;
    mxArray* a = p.array.get();
    try {
        shape_array(a, ndim, dims, operation);
    } catch (const std::bad_alloc&) {
        out_of_memory();
    }
    a->classid = classid;
    if (!checked_product(a->numel, element_size(classid), &a->data_bytes)) {
        out_of_memory();
    }
    // mmap refuses a length of 0. An empty array therefore keeps a null re with mapped false, and
    // is destroyed like an ordinary one.
    if (a->numel > 0) {
        void* region = map_zero_pages(a->data_bytes);
        if (region == nullptr) {
            out_of_memory();
        }
        a->re = region;
        a->mapped = true;
    }
    return p.publish();
}

// Values go first, recursively. This needs ownership to be a tree, as the setters ensure: a value
// reachable from two slots would be destroyed twice.
void destroy_array(mxArray* array)
{
    for (mxArray* value : array->field_values) {
        if (value != nullptr) {
            destroy_array(value);
        }
    }
    // Also removes the array from the open call's list, which the loop in release_call_arrays
    // needs in order to end.
    unregister_array(array);
    if (array->mapped) {
        unmap_pages(array->re, array->data_bytes);
    } else {
        std::free(array->re);
    }
    std::free(array->im);
    std::free(array->ir);
    std::free(array->jc);
    array->magic = kDeadArray;
    delete array;
}

}  // namespace mexhost_detail
