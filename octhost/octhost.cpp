// The array interface of octhost/include/mex.h on top of Octave's values.
//
// Arguments are Octave's own values, read where Octave keeps them. Arrays a
// module creates are blocks from std::allocator, the allocator Octave's
// arrays free with, so that on return Octave adopts them with no copy.
// Every array and every mxMalloc block of a call is listed in its
// call_state, and whatever Octave has not adopted is released when the call
// ends, on success and on error alike.
//
// How a call ends with an error: mexErrMsgTxt throws module_error, which
// call_module catches. The unwinding is safe because of what lies between
// the two: the module's frames hold no object with a destructor while they
// call mexErrMsgTxt (they are written for hosts that leave by a long jump,
// which runs none), the throw happens on the calling thread outside any
// parallel region (enforced below, so no OpenMP frame is ever crossed), and
// the only frames with destructors are call_module's own, whose
// destructors are the release this layer wants. Octave's error itself is
// raised only after that release, from call_module's frame.
#include <octave/oct.h>
#include <octave/oct-map.h>

#include <pthread.h>
#include <sys/mman.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#define QUVO_OCTHOST_IMPLEMENTATION
#include "octhost/include/mex.h"
#include "octhost/octhost.h"

namespace {

struct element_ops;
mxClassID class_of(const octave_value& value);

// The extents of an array as the MEX interface hands them out: one array of
// Octave's index type, inline for up to four dimensions. Unlike dim_vector
// it costs no allocation, and most arguments of a small call are scalars.
class extents {
public:
    extents() : nd_(2) { inline_[0] = inline_[1] = 1; }
    explicit extents(const dim_vector& dv) : nd_(dv.ndims())
    {
        if (nd_ > kInline) {
            heap_.reset(new octave_idx_type[nd_]);
        }
        for (int i = 0; i < nd_; ++i) {
            data()[i] = dv(i);
        }
    }
    // nd extents from d, nd at least 2, trailing singletons beyond the
    // second dropped as Octave drops them.
    extents(int nd, const octave_idx_type* d) : nd_(nd)
    {
        while (nd_ > 2 && d[nd_ - 1] == 1) {
            --nd_;
        }
        if (nd_ > kInline) {
            heap_.reset(new octave_idx_type[nd_]);
        }
        for (int i = 0; i < nd_; ++i) {
            data()[i] = d[i];
        }
    }
    int ndims() const { return nd_; }
    octave_idx_type operator()(int i) const { return data()[i]; }
    const octave_idx_type* data() const { return heap_ ? heap_.get() : inline_; }
    octave_idx_type numel() const
    {
        octave_idx_type n = 1;
        for (int i = 0; i < nd_; ++i) {
            n *= data()[i];
        }
        return n;
    }
    dim_vector to_dim_vector() const
    {
        dim_vector dv;
        dv.resize(nd_);
        for (int i = 0; i < nd_; ++i) {
            dv(i) = data()[i];
        }
        return dv;
    }

private:
    static const int kInline = 4;
    octave_idx_type* data() { return heap_ ? heap_.get() : inline_; }
    int nd_;
    octave_idx_type inline_[kInline];
    std::unique_ptr<octave_idx_type[]> heap_;
};

// Scalars are 1 x 1 without asking Octave for a dim_vector.
extents extents_of(const octave_value& v)
{
    return v.is_scalar_type() ? extents() : extents(v.dims());
}

}  // namespace

struct quvo_oct_array {
    // An argument, or a field of one.
    explicit quvo_oct_array(const octave_value& v)
        : value(v), argument(true), class_id(class_of(v)), complex(v.iscomplex()),
          sparse(v.issparse()), dims(extents_of(v)), numel(dims.numel())
    {
    }
    // A created array of extents dv.
    quvo_oct_array(mxClassID id, bool is_sparse, extents&& dv)
        : class_id(id), sparse(is_sparse), dims(std::move(dv)), numel(dims.numel())
    {
    }

    quvo_oct_array* next = nullptr;  // the call's list of arrays
    bool in_slot = false;            // in the call's own storage, not the heap

    // An argument or a field of one; for a created array, what Octave made
    // of it once adopted.
    octave_value value;
    bool argument = false;
    bool adopted = false;

    mxClassID class_id = mxUNKNOWN_CLASS;
    bool complex = false;
    bool sparse = false;
    extents dims;
    octave_idx_type numel;

    // A scalar structure's fields, read on the first field lookup; made in
    // place only then, since even an empty map costs reference counting.
    bool fields_read = false;
    alignas(octave_scalar_map) unsigned char fields_storage[sizeof(octave_scalar_map)];
    octave_scalar_map& fields() { return *reinterpret_cast<octave_scalar_map*>(fields_storage); }

    ~quvo_oct_array()
    {
        if (fields_read) {
            fields().~octave_scalar_map();
        }
    }
    quvo_oct_array(const quvo_oct_array&) = delete;
    quvo_oct_array& operator=(const quvo_oct_array&) = delete;

    // An argument's elements as the module reads them, found on first use.
    bool data_found = false;
    const void* data = nullptr;

    // A created array's blocks until Octave adopts them: the dense elements
    // or the sparse values, and the sparse row indices and column starts.
    const element_ops* ops = nullptr;  // dense: by class
    void* block = nullptr;
    octave_idx_type count = 0;  // elements in block
    octave_idx_type* ridx = nullptr;
    octave_idx_type* cidx = nullptr;
    // A created scalar's one element, kept here rather than in a block.
    alignas(8) unsigned char element[8];
};

namespace {

struct module_error {
    std::string message;
};

// A block handed out by mxMalloc follows its header; the header keeps the
// block aligned as malloc's own blocks are.
struct alignas(alignof(std::max_align_t)) block_header {
    block_header* prev;
    block_header* next;
};

// A call makes a handful of arrays (arguments, fields, outputs); the first
// ones live in the call's own storage rather than on the heap.
constexpr int kSlotArrays = 12;

struct call_state {
    const char* name = nullptr;
    pthread_t thread{};
    quvo_oct_array* arrays = nullptr;
    block_header* blocks = nullptr;
    call_state* outer = nullptr;
    int slots_used = 0;
    alignas(quvo_oct_array) unsigned char slots[kSlotArrays][sizeof(quvo_oct_array)];
};

call_state* current = nullptr;

// Blocks of at least a huge page get transparent huge pages on the part
// that covers whole ones; the first touch then maps 2 MiB at a time.
constexpr size_t kHugePage = size_t{2} << 20;

[[noreturn]] void misuse(const char* what)
{
    std::fprintf(stderr, "quvo native host: %s\n", what);
    std::abort();
}

// Creating, allocating, freeing and reporting errors belong to the calling
// thread: the call's lists are not shared, and an error thrown on a worker
// thread would have to cross an OpenMP region.
call_state& state_of_caller(const char* operation)
{
    if (current == nullptr) {
        misuse(operation);
    }
    if (!pthread_equal(current->thread, pthread_self())) {
        misuse(operation);
    }
    return *current;
}

[[noreturn]] void fail(std::string message) { throw module_error{std::move(message)}; }

[[noreturn]] void fail_allocation(double bytes)
{
    char text[96];
    std::snprintf(text, sizeof text, "failed to allocate %.0f bytes of memory", bytes);
    fail(text);
}

mxClassID class_of(const octave_value& value)
{
    // The two classes the modules ask about, without building the class
    // name: every value of class double is a double type, every value of
    // class struct a structure.
    if (value.is_double_type()) {
        return mxDOUBLE_CLASS;
    }
    if (value.isstruct()) {
        return mxSTRUCT_CLASS;
    }
    const std::string name = value.class_name();
    static const struct {
        const char* name;
        mxClassID id;
    } table[] = {
        {"double", mxDOUBLE_CLASS}, {"single", mxSINGLE_CLASS}, {"struct", mxSTRUCT_CLASS},
        {"logical", mxLOGICAL_CLASS}, {"char", mxCHAR_CLASS}, {"cell", mxCELL_CLASS},
        {"int8", mxINT8_CLASS}, {"uint8", mxUINT8_CLASS}, {"int16", mxINT16_CLASS},
        {"uint16", mxUINT16_CLASS}, {"int32", mxINT32_CLASS}, {"uint32", mxUINT32_CLASS},
        {"int64", mxINT64_CLASS}, {"uint64", mxUINT64_CLASS},
        {"function_handle", mxFUNCTION_CLASS},
    };
    for (const auto& entry : table) {
        if (name == entry.name) {
            return entry.id;
        }
    }
    return mxUNKNOWN_CLASS;
}

template <class... Args>
quvo_oct_array* new_array(call_state& state, Args&&... args)
{
    quvo_oct_array* a;
    if (state.slots_used < kSlotArrays) {
        a = new (state.slots[state.slots_used]) quvo_oct_array(std::forward<Args>(args)...);
        ++state.slots_used;
        a->in_slot = true;
    } else {
        a = new quvo_oct_array(std::forward<Args>(args)...);
    }
    a->next = state.arrays;
    state.arrays = a;
    return a;
}

void delete_array(quvo_oct_array* a)
{
    if (a->in_slot) {
        a->~quvo_oct_array();
    } else {
        delete a;
    }
}

quvo_oct_array* wrap_value(call_state& state, const octave_value& value)
{
    return new_array(state, value);
}

template <class T>
struct octave_array_of;
template <> struct octave_array_of<double> { using type = NDArray; };
template <> struct octave_array_of<float> { using type = FloatNDArray; };
template <> struct octave_array_of<octave_int8> { using type = int8NDArray; };
template <> struct octave_array_of<octave_uint8> { using type = uint8NDArray; };
template <> struct octave_array_of<octave_int16> { using type = int16NDArray; };
template <> struct octave_array_of<octave_uint16> { using type = uint16NDArray; };
template <> struct octave_array_of<octave_int32> { using type = int32NDArray; };
template <> struct octave_array_of<octave_uint32> { using type = uint32NDArray; };
template <> struct octave_array_of<octave_int64> { using type = int64NDArray; };
template <> struct octave_array_of<octave_uint64> { using type = uint64NDArray; };

void advise_huge_pages(void* block, size_t bytes)
{
#if defined(MADV_HUGEPAGE)
    if (bytes < kHugePage) {
        return;
    }
    const uintptr_t start = reinterpret_cast<uintptr_t>(block);
    const uintptr_t first = (start + kHugePage - 1) / kHugePage * kHugePage;
    const uintptr_t last = (start + bytes) / kHugePage * kHugePage;
    if (last > first) {
        // Advice only: without huge pages the block still works.
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
#else
    (void)block;
    (void)bytes;
#endif
}

// n elements of T from std::allocator, untouched unless zeroed: the first
// touch of an unzeroed block is the kernel's, on its own threads.
template <class T>
T* allocate_elements(octave_idx_type n, bool zeroed)
{
    const double bytes = static_cast<double>(n) * sizeof(T);
    if (n < 0 || static_cast<size_t>(n) > SIZE_MAX / sizeof(T)) {
        fail_allocation(bytes);
    }
    T* block = nullptr;
    try {
        block = std::allocator<T>().allocate(static_cast<size_t>(n));
    } catch (const std::exception&) {
        fail_allocation(bytes);
    }
    advise_huge_pages(block, static_cast<size_t>(n) * sizeof(T));
    if (zeroed && n > 0) {
        std::memset(static_cast<void*>(block), 0, static_cast<size_t>(n) * sizeof(T));
    }
    return block;
}

template <class T>
void release_elements(void* block, octave_idx_type n)
{
    std::allocator<T>().deallocate(static_cast<T*>(block), static_cast<size_t>(n));
}

template <class T>
void* allocate_untyped(octave_idx_type n, bool zeroed)
{
    return allocate_elements<T>(n, zeroed);
}

// Octave's array of the block's class takes the block over.
template <class T>
octave_value adopt_elements(void* block, const dim_vector& dims)
{
    typedef typename octave_array_of<T>::type octave_array;
    return octave_value(octave_array(Array<T>(static_cast<T*>(block), dims)));
}

// A 1 x 1 array would become Octave's scalar of its class at once; it is
// made one directly, the same value without the array Octave would drop.
template <class T>
octave_value scalar_of(const void* element)
{
    return octave_value(*static_cast<const T*>(element));
}

// What a dense block of one numeric class needs, by the element type
// Octave stores for the class.
struct element_ops {
    void* (*allocate)(octave_idx_type n, bool zeroed);
    void (*release)(void* block, octave_idx_type n);
    octave_value (*adopt)(void* block, const dim_vector& dims);
    octave_value (*scalar)(const void* element);
};

template <class T>
element_ops ops_of()
{
    element_ops ops = {allocate_untyped<T>, release_elements<T>, adopt_elements<T>, scalar_of<T>};
    return ops;
}

// Null for classes that are not numeric.
const element_ops* ops_for(mxClassID id)
{
    static const element_ops table[] = {
        ops_of<double>(), ops_of<float>(), ops_of<octave_int8>(), ops_of<octave_uint8>(),
        ops_of<octave_int16>(), ops_of<octave_uint16>(), ops_of<octave_int32>(),
        ops_of<octave_uint32>(), ops_of<octave_int64>(), ops_of<octave_uint64>(),
    };
    switch (id) {
    case mxDOUBLE_CLASS: return &table[0];
    case mxSINGLE_CLASS: return &table[1];
    case mxINT8_CLASS: return &table[2];
    case mxUINT8_CLASS: return &table[3];
    case mxINT16_CLASS: return &table[4];
    case mxUINT16_CLASS: return &table[5];
    case mxINT32_CLASS: return &table[6];
    case mxUINT32_CLASS: return &table[7];
    case mxINT64_CLASS: return &table[8];
    case mxUINT64_CLASS: return &table[9];
    default: return nullptr;
    }
}

// The extents as the MEX interface reads them: fewer than two are padded
// to a 0 x 0 or d0 x 1 array, trailing singletons are dropped.
extents make_extents(mwSize ndim, const mwSize* dims)
{
    if (ndim > INT_MAX) {
        fail("too many dimensions were requested");
    }
    const octave_idx_type zero_by_zero[2] = {0, 0};
    const octave_idx_type column[2] = {ndim == 1 ? dims[0] : 0, 1};
    extents e = ndim < 1 ? extents(2, zero_by_zero)
                         : ndim == 1 ? extents(2, column) : extents(static_cast<int>(ndim), dims);
    octave_idx_type n = 1;
    bool overflow = false;
    for (int i = 0; i < e.ndims(); ++i) {
        if (e(i) < 0) {
            fail("a negative array extent was requested");
        }
        overflow = overflow || __builtin_mul_overflow(n, e(i), &n);
    }
    if (overflow) {
        fail_allocation(HUGE_VAL);
    }
    return e;
}

quvo_oct_array* create_dense(mwSize ndim, const mwSize* dims, mxClassID id,
                             mxComplexity flag, bool zeroed)
{
    call_state& state = state_of_caller("array created outside a call or its thread");
    if (flag != mxREAL) {
        fail("complex arrays are not supported by this host");
    }
    const element_ops* ops = ops_for(id);
    if (ops == nullptr) {
        fail("only numeric arrays can be created by this host");
    }
    quvo_oct_array* a = nullptr;
    try {
        a = new_array(state, id, false, make_extents(ndim, dims));
    } catch (const std::bad_alloc&) {
        fail_allocation(sizeof(quvo_oct_array));
    }
    a->ops = ops;
    // A scalar becomes an Octave scalar on return, so its element needs no
    // block of its own.
    if (a->numel == 1) {
        if (zeroed) {
            std::memset(a->element, 0, sizeof a->element);
        }
        a->block = a->element;
    } else {
        a->block = ops->allocate(a->numel, zeroed);
    }
    a->count = a->numel;
    return a;
}

void release_created(quvo_oct_array* a)
{
    if (a->argument || a->adopted) {
        return;
    }
    if (a->sparse) {
        release_elements<double>(a->block, a->count);
        release_elements<octave_idx_type>(a->ridx, a->count);
        release_elements<octave_idx_type>(a->cidx, a->dims(1) + 1);
    } else if (a->block != nullptr && a->block != a->element) {
        a->ops->release(a->block, a->count);
    }
}

// Octave takes the blocks over; the array keeps the resulting value.
const octave_value& adopt(quvo_oct_array* a)
{
    if (a->argument || a->adopted) {
        return a->value;
    }
    if (a->sparse) {
        const octave_idx_type cols = a->dims(1);
        const octave_idx_type used = a->cidx[cols];
        if (used < 0 || used > a->count) {
            fail("a sparse result has more entries than its capacity");
        }
        // The unused capacity is left as the MEX interface leaves it: zero.
        double* values = static_cast<double*>(a->block);
        std::fill(values + used, values + a->count, 0.0);
        std::fill(a->ridx + used, a->ridx + a->count, octave_idx_type{0});
        a->value = octave_value(
            SparseMatrix(Sparse<double>(a->dims.to_dim_vector(), a->count, values, a->ridx,
                                        a->cidx)));
    } else {
        if (a->block == a->element) {
            a->value = a->ops->scalar(a->element);
        } else {
            a->value = a->ops->adopt(a->block, a->dims.to_dim_vector());
        }
    }
    a->adopted = true;
    return a->value;
}

bool is_listed(const call_state& state, const quvo_oct_array* a)
{
    for (const quvo_oct_array* p = state.arrays; p != nullptr; p = p->next) {
        if (p == a) {
            return true;
        }
    }
    return false;
}

// Installs a call's state for its length and releases what the call leaves.
class call_scope {
public:
    explicit call_scope(const char* name)
    {
        state_.name = name;
        state_.thread = pthread_self();
        state_.outer = current;
        current = &state_;
    }
    ~call_scope()
    {
        current = state_.outer;
        for (quvo_oct_array* a = state_.arrays; a != nullptr;) {
            quvo_oct_array* next = a->next;
            release_created(a);
            delete_array(a);
            a = next;
        }
        for (block_header* b = state_.blocks; b != nullptr;) {
            block_header* next = b->next;
            std::free(b);
            b = next;
        }
    }
    call_scope(const call_scope&) = delete;
    call_scope& operator=(const call_scope&) = delete;

    call_state& state() { return state_; }

private:
    call_state state_;
};

// Where a pointer array lives: on the stack for the usual handful of
// arguments, on the heap beyond.
template <class T, int Inline>
class pointer_slots {
public:
    explicit pointer_slots(int n)
        : heap_(n > Inline ? new T*[n] : nullptr), slots_(heap_ ? heap_.get() : inline_)
    {
        std::fill(slots_, slots_ + (n > Inline ? n : Inline), nullptr);
    }
    T** get() { return slots_; }

private:
    T* inline_[Inline];
    std::unique_ptr<T*[]> heap_;
    T** slots_;
};

const void* argument_data(quvo_oct_array* a)
{
    if (a->data_found) {
        return a->data;
    }
    // The real part of a complex double, as a separate MEX array has it.
    if (a->complex && a->class_id == mxDOUBLE_CLASS && !a->sparse) {
        a->value = octave_value(NDArray(real(a->value.complex_array_value())));
    }
    const void* data = a->value.internal_rep()->mex_get_data();
    // Ranges, diagonal and permutation matrices have no element storage:
    // they are made full once, and that copy lives as long as the call.
    if (data == nullptr && a->class_id == mxDOUBLE_CLASS && !a->sparse) {
        a->value = octave_value(a->value.array_value());
        data = a->value.internal_rep()->mex_get_data();
    }
    a->data_found = true;
    a->data = data;
    return data;
}

}  // namespace

bool mxIsStruct(const quvo_oct_array* pa) { return pa->class_id == mxSTRUCT_CLASS; }

bool mxIsDouble(const quvo_oct_array* pa) { return pa->class_id == mxDOUBLE_CLASS; }

bool mxIsComplex(const quvo_oct_array* pa) { return pa->complex; }

bool mxIsSparse(const quvo_oct_array* pa) { return pa->sparse; }

bool mxIsSingle(const quvo_oct_array* pa) { return pa->class_id == mxSINGLE_CLASS; }

bool mxIsCell(const quvo_oct_array* pa) { return pa->class_id == mxCELL_CLASS; }

quvo_oct_array* mxGetCell(const quvo_oct_array* pa, mwIndex index)
{
    if (pa->class_id != mxCELL_CLASS || !pa->argument || index < 0 || index >= pa->numel) {
        return nullptr;
    }
    call_state& state = state_of_caller("cell read outside a call or its thread");
    // The element's value is held by its wrapper for the rest of the call.
    return wrap_value(state, pa->value.cell_value()(index));
}

size_t mxGetNumberOfElements(const quvo_oct_array* pa) { return static_cast<size_t>(pa->numel); }

size_t mxGetM(const quvo_oct_array* pa) { return static_cast<size_t>(pa->dims(0)); }

size_t mxGetN(const quvo_oct_array* pa)
{
    octave_idx_type n = 1;
    for (int i = 1; i < pa->dims.ndims(); ++i) {
        n *= pa->dims(i);
    }
    return static_cast<size_t>(n);
}

mwSize mxGetNumberOfDimensions(const quvo_oct_array* pa) { return pa->dims.ndims(); }

const mwSize* mxGetDimensions(const quvo_oct_array* pa)
{
    return pa->dims.data();
}

int mxGetNumberOfFields(const quvo_oct_array* pa)
{
    if (pa->class_id != mxSTRUCT_CLASS || !pa->argument) {
        return 0;
    }
    return static_cast<int>(pa->value.nfields());
}

quvo_oct_array* mxGetField(const quvo_oct_array* pa, mwIndex index, const char* fieldname)
{
    if (pa->class_id != mxSTRUCT_CLASS || !pa->argument || fieldname == nullptr) {
        return nullptr;
    }
    if (index < 0 || index >= pa->numel) {
        return nullptr;
    }
    call_state& state = state_of_caller("field read outside a call or its thread");
    const std::string key(fieldname);
    octave_value field;
    if (pa->numel == 1) {
        quvo_oct_array* s = const_cast<quvo_oct_array*>(pa);
        if (!s->fields_read) {
            new (s->fields_storage) octave_scalar_map(s->value.scalar_map_value());
            s->fields_read = true;
        }
        field = s->fields().getfield(key);
        if (field.is_undefined()) {
            return nullptr;
        }
    } else {
        const octave_map map = pa->value.map_value();
        if (!map.isfield(key)) {
            return nullptr;
        }
        field = map.contents(key)(index);
    }
    return wrap_value(state, field);
}

void* mxGetData(const quvo_oct_array* pa)
{
    quvo_oct_array* a = const_cast<quvo_oct_array*>(pa);
    if (a->argument) {
        return const_cast<void*>(argument_data(a));
    }
    return a->adopted ? nullptr : a->block;
}

double* mxGetPr(const quvo_oct_array* pa) { return static_cast<double*>(mxGetData(pa)); }

double mxGetScalar(const quvo_oct_array* pa)
{
    quvo_oct_array* a = const_cast<quvo_oct_array*>(pa);
    if (a->numel == 0) {
        return 0.0;
    }
    if (a->class_id == mxDOUBLE_CLASS) {
        if (a->sparse) {
            // Element (0, 0): stored if the first column's first entry is
            // in row 0.
            const octave_idx_type* jc = mxGetJc(a);
            const octave_idx_type* ir = mxGetIr(a);
            return jc[1] > 0 && ir[0] == 0 ? mxGetPr(a)[0] : 0.0;
        }
        return mxGetPr(a)[0];
    }
    if (a->argument && (a->value.isnumeric() || a->value.islogical())) {
        return a->value.double_value(true);
    }
    return 0.0;
}

mwIndex* mxGetIr(const quvo_oct_array* pa)
{
    if (!pa->sparse) {
        return nullptr;
    }
    if (pa->argument) {
        return const_cast<mwIndex*>(pa->value.mex_get_ir());
    }
    return pa->adopted ? nullptr : pa->ridx;
}

mwIndex* mxGetJc(const quvo_oct_array* pa)
{
    if (!pa->sparse) {
        return nullptr;
    }
    if (pa->argument) {
        return const_cast<mwIndex*>(pa->value.mex_get_jc());
    }
    return pa->adopted ? nullptr : pa->cidx;
}

quvo_oct_array* mxCreateNumericArray(mwSize ndim, const mwSize* dims, mxClassID classid,
                                     mxComplexity flag)
{
    return create_dense(ndim, dims, classid, flag, true);
}

quvo_oct_array* mxCreateUninitNumericArray(mwSize ndim, const mwSize* dims, mxClassID classid,
                                           mxComplexity flag)
{
    return create_dense(ndim, dims, classid, flag, false);
}

quvo_oct_array* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity flag)
{
    const mwSize dims[2] = {m, n};
    return create_dense(2, dims, mxDOUBLE_CLASS, flag, true);
}

quvo_oct_array* mxCreateUninitNumericMatrix(mwSize m, mwSize n, mxClassID classid,
                                            mxComplexity flag)
{
    const mwSize dims[2] = {m, n};
    return create_dense(2, dims, classid, flag, false);
}

quvo_oct_array* mxCreateSparse(mwSize m, mwSize n, mwSize nzmax, mxComplexity flag)
{
    call_state& state = state_of_caller("array created outside a call or its thread");
    if (flag != mxREAL) {
        fail("complex arrays are not supported by this host");
    }
    if (m < 0 || n < 0 || nzmax < 0 || n == INT64_MAX) {
        fail("a negative sparse extent was requested");
    }
    // As in the MEX interface, a capacity of 0 becomes 1.
    const octave_idx_type capacity = nzmax > 0 ? nzmax : 1;
    double* values = allocate_elements<double>(capacity, false);
    octave_idx_type* ridx = nullptr;
    octave_idx_type* cidx = nullptr;
    quvo_oct_array* a = nullptr;
    try {
        ridx = allocate_elements<octave_idx_type>(capacity, false);
        cidx = allocate_elements<octave_idx_type>(n + 1, true);
        const octave_idx_type extent[2] = {m, n};
        a = new_array(state, mxDOUBLE_CLASS, true, extents(2, extent));
    } catch (...) {
        release_elements<double>(values, capacity);
        if (ridx != nullptr) {
            release_elements<octave_idx_type>(ridx, capacity);
        }
        if (cidx != nullptr) {
            release_elements<octave_idx_type>(cidx, n + 1);
        }
        throw;
    }
    a->block = values;
    a->count = capacity;
    a->ridx = ridx;
    a->cidx = cidx;
    return a;
}

void* mxMalloc(size_t n)
{
    call_state& state = state_of_caller("mxMalloc outside a call or its thread");
    if (n > SIZE_MAX - sizeof(block_header)) {
        fail_allocation(static_cast<double>(n));
    }
    auto* b = static_cast<block_header*>(std::malloc(sizeof(block_header) + n));
    if (b == nullptr) {
        fail_allocation(static_cast<double>(n));
    }
    b->prev = nullptr;
    b->next = state.blocks;
    if (state.blocks != nullptr) {
        state.blocks->prev = b;
    }
    state.blocks = b;
    return b + 1;
}

void mxFree(void* ptr)
{
    if (ptr == nullptr) {
        return;
    }
    call_state& state = state_of_caller("mxFree outside a call or its thread");
    block_header* target = static_cast<block_header*>(ptr) - 1;
    // Only blocks of this call are freed; any other pointer is left alone
    // rather than handed to free().
    for (block_header* b = state.blocks; b != nullptr; b = b->next) {
        if (b == target) {
            (b->prev != nullptr ? b->prev->next : state.blocks) = b->next;
            if (b->next != nullptr) {
                b->next->prev = b->prev;
            }
            std::free(b);
            return;
        }
    }
}

void mexErrMsgTxt(const char* message)
{
    state_of_caller("mexErrMsgTxt outside a call or its thread");
    fail(message != nullptr ? message : "");
}

namespace quvo_octhost {

octave_value_list call_module(module_entry entry, const char* name,
                              const octave_value_list& args, int nargout)
{
    const int nrhs = args.length();
    // As in the MEX interface, a call with no output may still set one.
    const int slots = nargout > 0 ? nargout : 1;
    octave_value_list result;
    std::string failure;
    bool failed = false;
    {
        call_scope scope(name);
        pointer_slots<quvo_oct_array, 8> plhs(slots);
        pointer_slots<const quvo_oct_array, 8> prhs(nrhs);
        for (int i = 0; i < nrhs; ++i) {
            prhs.get()[i] = wrap_value(scope.state(), args(i));
        }
        try {
            entry(nargout, plhs.get(), nrhs, prhs.get());
            const int count = nargout == 0 && plhs.get()[0] != nullptr ? 1 : nargout;
            result.resize(count);
            for (int i = 0; i < count; ++i) {
                quvo_oct_array* out = plhs.get()[i];
                if (out == nullptr) {
                    continue;
                }
                if (!is_listed(scope.state(), out)) {
                    fail("an output is not an array of this call");
                }
                result(i) = adopt(out);
            }
        } catch (module_error& e) {
            failed = true;
            failure.swap(e.message);
        }
    }
    if (failed) {
        if (failure.empty()) {
            error("unspecified error");
        }
        error("%s: %s", name, failure.c_str());
    }
    return result;
}

}  // namespace quvo_octhost
