// The test-side operations: filled arrays of every kind a test passes in,
// structures, destruction and fingerprints.
#include "host_internal.h"
#include "mexhost_builder.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

using mexhost_detail::live;
using mexhost_detail::misuse;
using mexhost_detail::require_call_thread;

namespace {

// A null source leaves the zero fill in place. A null destination is an empty array or the missing
// imaginary part of a real one, so imaginary data given for a real array is ignored.
void copy_in(void* dst, const void* src, size_t bytes)
{
    if (dst != nullptr && src != nullptr) {
        std::memcpy(dst, src, bytes);
    }
}

// FNV-1a over the bytes of a value.
struct Fingerprint {
    uint64_t h = 14695981039346656037ull;
    // Each byte is mixed in before the multiplication, so order matters; the product wraps modulo
    // 2^64, as unsigned arithmetic does.
    void bytes(const void* p, size_t n)
    {
        const unsigned char* b = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; ++i) {
            h = (h ^ b[i]) * 1099511628211ull;
        }
    }
    // Widening flags and class codes to 64 bits gives each the same length. The bytes are hashed
    // in the machine's own order, so values compare only between machines of equal byte order.
    void word(uint64_t w) { bytes(&w, sizeof w); }
};

// Hashes the shape and kind before the data, then descends into the values of structures and
// cells. Handles inside are not checked with live; they are owned by the array above them.
void fingerprint_into(Fingerprint& f, const mxArray* a)
{
    f.word(a->classid);
    f.word(a->complex);
    f.word(a->sparse);
    f.word(a->dims.size());
    f.bytes(a->dims.data(), a->dims.size() * sizeof(size_t));
    if (a->sparse) {
        f.bytes(a->jc, (a->dims[1] + 1) * sizeof(size_t));
        // The whole capacity is hashed, not just the entries in use; this is well defined because
        // new_sparse zero-fills it.
        f.bytes(a->ir, a->nzmax * sizeof(size_t));
    }
    // Mapped data is left out, since reading it would walk the entire mapping. A write into a
    // mapped array therefore does not change its fingerprint.
    if (!a->mapped && a->re != nullptr) {
        f.bytes(a->re, a->data_bytes);
    }
    if (a->im != nullptr) {
        f.bytes(a->im, a->data_bytes);
    }
    for (const std::string& name : a->field_names) {
        // The terminating zero is included so that the names "ab", "c" and "a", "bc" give
        // different byte sequences.
        f.bytes(name.c_str(), name.size() + 1);
    }
    for (const mxArray* value : a->field_values) {
        // An unset slot still adds a word, so moving a value to another slot changes the byte
        // sequence.
        if (value == nullptr) {
            f.word(0);
        } else {
            fingerprint_into(f, value);
        }
    }
}

}  // namespace

extern "C" {

// The data is copied, and the new array's data_bytes decides how much is read: each non-null
// source that is used must hold one element of the class for every element of the shape.
mxArray* mexhost_create_array(size_t ndim, const size_t* dims, mxClassID classid,
                              mxComplexity flag, const void* re, const void* im)
{
    require_call_thread("mexhost_create_array");
    mxArray* a = mexhost_detail::new_dense(ndim, dims, classid, flag,
                                           "mexhost_create_array");
    copy_in(a->re, re, a->data_bytes);
    copy_in(a->im, im, a->data_bytes);
    return a;
}

mxArray* mexhost_create_string(const char* text)
{
    if (text == nullptr) {
        misuse("mexhost_create_string", "the text is null.");
    }
    // An empty text gives a 1 x 0 array whose re is null; the loop below then does not run.
    const size_t dims[2] = {1, std::strlen(text)};
    mxArray* a = mexhost_create_array(2, dims, mxCHAR_CLASS, mxREAL, nullptr,
                                      nullptr);
    uint16_t* chars = static_cast<uint16_t*>(a->re);
    for (size_t i = 0; i < dims[1]; ++i) {
        // Going through unsigned char prevents sign extension: byte 0xE9 becomes 0x00E9, not
        // 0xFFE9. One byte makes one element, so a multi-byte character takes several.
        chars[i] = static_cast<unsigned char>(text[i]);
    }
    return a;
}

// jc must have n + 1 entries, ir and pr nnz each. For a 3 x 2 matrix, jc {0, 2, 3} with ir {0, 2,
// 1} puts rows 0 and 2 in column 0 and row 1 in column 1.
mxArray* mexhost_create_sparse(size_t m, size_t n, size_t nnz, const size_t* jc,
                               const size_t* ir, const double* pr)
{
    const char* operation = "mexhost_create_sparse";
    require_call_thread(operation);
    // The storage must be a valid matrix before anything is allocated: rows
    // strictly increasing inside each column, all below m.
    if (jc == nullptr || (nnz > 0 && (ir == nullptr || pr == nullptr))) {
        misuse(operation, "a storage array is null.");
    }
    // SIZE_MAX is ruled out first because n + 1, the number of starts, would wrap to 0.
    if (n == SIZE_MAX || jc[0] != 0 || jc[n] != nnz) {
        misuse(operation, "the column starts must run from 0 to nnz.");
    }
    // All starts first: with jc[n] == nnz, non-decreasing starts keep every
    // row read below within ir.
    for (size_t c = 0; c < n; ++c) {
        if (jc[c] > jc[c + 1]) {
            misuse(operation, "the column starts decrease.");
        }
    }
    for (size_t c = 0; c < n; ++c) {
        // Rows are compared only within a column, hence the k > jc[c] guard: a new column may
        // begin at a lower row than the last one ended.
        for (size_t k = jc[c]; k < jc[c + 1]; ++k) {
            if (ir[k] >= m || (k > jc[c] && ir[k] <= ir[k - 1])) {
                misuse(operation, "the rows of a column are out of range or order.");
            }
        }
    }
    // With nnz 0 the new matrix still has capacity 1; the copies go by nnz and leave that spare
    // entry zero.
    mxArray* a = mexhost_detail::new_sparse(m, n, nnz, mxREAL, operation);
    copy_in(a->jc, jc, (n + 1) * sizeof(size_t));
    copy_in(a->ir, ir, nnz * sizeof(size_t));
    copy_in(a->re, pr, nnz * sizeof(double));
    return a;
}

mxArray* mexhost_create_struct(size_t ndim, const size_t* dims, int nfields,
                               const char* const* names)
{
    const char* operation = "mexhost_create_struct";
    require_call_thread(operation);
    if (nfields < 0 || (nfields > 0 && names == nullptr)) {
        misuse(operation, "the field names are missing.");
    }
    std::vector<std::string> fields;
    try {
        for (int f = 0; f < nfields; ++f) {
            if (names[f] == nullptr || names[f][0] == '\0') {
                misuse(operation, "a field name is null or empty.");
            }
            // Names must be unique because mexhost_set_field stops at the first match, so a second
            // field of the same name could not be reached.
            for (const std::string& seen : fields) {
                if (seen == names[f]) {
                    misuse(operation, "a field name repeats.");
                }
            }
            fields.emplace_back(names[f]);
        }
    } catch (const std::bad_alloc&) {
        mexhost_detail::out_of_memory();
    }
    return mexhost_detail::new_struct(ndim, dims, fields);
}

// Takes ownership of value and destroys what the slot held; a null value just clears the slot.
// Every check precedes the first change, so a refused call leaves both arrays as they were.
void mexhost_set_field(mxArray* structure, size_t index, const char* name,
                       mxArray* value)
{
    const char* operation = "mexhost_set_field";
    require_call_thread(operation);
    mxArray* s = live(structure, operation);
    // Only a free-standing structure takes values, and only free-standing
    // values other than itself: that keeps ownership a tree.
    if (s->classid != mxSTRUCT_CLASS || s->in_structure) {
        misuse(operation, "the target is not a free-standing structure.");
    }
    if (index >= s->numel || name == nullptr) {
        misuse(operation, "no such element.");
    }
    size_t f = 0;
    const size_t fields = s->field_names.size();
    while (f < fields && s->field_names[f] != name) {
        ++f;
    }
    if (f == fields) {
        misuse(operation, "no such field.");
    }
    if (value != nullptr) {
        live(value, operation);
        // The in_structure test also refuses the value already in this slot, which would otherwise
        // be destroyed and then stored again. No cycle can form: s has no owner, so value cannot
        // contain it.
        if (value == s || value->in_structure) {
            misuse(operation, "the value is not free-standing.");
        }
    }
    // All fields of one element lie together: with 3 fields, field 1 of element 2 is slot 2 * 3 +
    // 1 = 7.
    mxArray*& slot = s->field_values[index * fields + f];
    if (slot != nullptr) {
        mexhost_detail::destroy_array(slot);
    }
    slot = value;
    if (value != nullptr) {
        // The structure owns it now, also against the call's clean-up.
        mexhost_detail::detach_from_call(value);
        value->in_structure = true;
    }
}

mxArray* mexhost_create_cell(size_t ndim, const size_t* dims)
{
    require_call_thread("mexhost_create_cell");
    return mexhost_detail::new_cell(ndim, dims);
}

// Follows the ownership rules of mexhost_set_field, including destruction of the old value and
// null to clear. A structure or another cell may be stored, together with everything it owns.
void mexhost_set_cell(mxArray* cell, size_t index, mxArray* value)
{
    const char* operation = "mexhost_set_cell";
    require_call_thread(operation);
    mxArray* c = live(cell, operation);
    // As for structures: only a free-standing cell takes values, and only
    // free-standing values other than itself.
    if (c->classid != mxCELL_CLASS || c->in_structure) {
        misuse(operation, "the target is not a free-standing cell.");
    }
    if (index >= c->numel) {
        misuse(operation, "no such element.");
    }
    if (value != nullptr) {
        live(value, operation);
        if (value == c || value->in_structure) {
            misuse(operation, "the value is not free-standing.");
        }
    }
    mxArray*& slot = c->field_values[index];
    if (slot != nullptr) {
        mexhost_detail::destroy_array(slot);
    }
    slot = value;
    if (value != nullptr) {
        // Without this, the end of the call could destroy the value from its own list and again
        // through the cell.
        mexhost_detail::detach_from_call(value);
        value->in_structure = true;
    }
}

mxArray* mexhost_create_mapped(size_t ndim, const size_t* dims, mxClassID classid)
{
    require_call_thread("mexhost_create_mapped");
    return mexhost_detail::new_mapped(ndim, dims, classid);
}

// Destroys everything the array owns as well, so handles to values stored in it become invalid.
// Null is ignored before any check.
void mexhost_destroy(mxArray* array)
{
    if (array == nullptr) {
        return;
    }
    require_call_thread("mexhost_destroy");
    live(array, "mexhost_destroy");
    // Destroying an owned value here would leave its owner with a dangling slot.
    if (array->in_structure) {
        misuse("mexhost_destroy", "the array belongs to a structure.");
    }
    mexhost_detail::destroy_array(array);
}

mxClassID mexhost_class_of(const mxArray* array)
{
    return live(array, "mexhost_class_of")->classid;
}

// Taken before and after a call, it tells whether an input was changed, apart from mapped data. It
// changes no host state and makes no thread check.
uint64_t mexhost_fingerprint(const mxArray* array)
{
    Fingerprint f;
    fingerprint_into(f, live(array, "mexhost_fingerprint"));
    return f.h;
}

}  // extern "C"
