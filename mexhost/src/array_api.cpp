// The array operations a module may call.
#include "host_internal.h"

#include <cstdint>

using mexhost_detail::live;
using mexhost_detail::misuse;
using mexhost_detail::require_call_thread;

namespace {

// Element 0 of a dense array of any numeric, logical or char class.
double first_element(const mxArray* a)
{
    // The caller must have made sure that the array is dense and not empty, as p is read without a
    // test.
    const void* p = a->re;
    switch (a->classid) {
    case mxDOUBLE_CLASS: return *static_cast<const double*>(p);
    case mxSINGLE_CLASS: return *static_cast<const float*>(p);
    case mxINT8_CLASS: return *static_cast<const int8_t*>(p);
    case mxUINT8_CLASS: return *static_cast<const uint8_t*>(p);
    case mxINT16_CLASS: return *static_cast<const int16_t*>(p);
    case mxUINT16_CLASS: return *static_cast<const uint16_t*>(p);
    case mxINT32_CLASS: return *static_cast<const int32_t*>(p);
    case mxUINT32_CLASS: return *static_cast<const uint32_t*>(p);
    // A double holds integers exactly only up to 2^53, so larger 64-bit values may be rounded:
    // 9007199254740993 gives 9007199254740992.
    case mxINT64_CLASS: return static_cast<double>(*static_cast<const int64_t*>(p));
    case mxUINT64_CLASS: return static_cast<double>(*static_cast<const uint64_t*>(p));
    // Read as a byte, so that any nonzero value counts as true; reading a bool with a value other
    // than 0 or 1 would be undefined.
    case mxLOGICAL_CLASS: return *static_cast<const uint8_t*>(p) != 0 ? 1.0 : 0.0;
    case mxCHAR_CLASS: return *static_cast<const uint16_t*>(p);
    default: return 0.0;
    }
}

}  // namespace

extern "C" {

// As in the other queries here, the pointer goes through live() before a field is read, with the
// operation's plain name, without the _730 suffix.
bool mxIsStruct(const mxArray* pa)
{
    return live(pa, "mxIsStruct")->classid == mxSTRUCT_CLASS;
}

// Looks at the class alone: a sparse or complex double array also gives true, so a caller that
// needs dense real data must ask mxIsSparse and mxIsComplex too.
bool mxIsDouble(const mxArray* pa)
{
    return live(pa, "mxIsDouble")->classid == mxDOUBLE_CLASS;
}

bool mxIsComplex(const mxArray* pa)
{
    return live(pa, "mxIsComplex")->complex;
}

bool mxIsSparse(const mxArray* pa)
{
    return live(pa, "mxIsSparse")->sparse;
}

bool mxIsSingle(const mxArray* pa)
{
    return live(pa, "mxIsSingle")->classid == mxSINGLE_CLASS;
}

bool mxIsCell(const mxArray* pa)
{
    return live(pa, "mxIsCell")->classid == mxCELL_CLASS;
}

mxArray* mxGetCell_730(const mxArray* pa, size_t index)
{
    const mxArray* a = live(pa, "mxGetCell");
    // Cells and structures share field_values but index it differently, one entry per element for
    // a cell. The class test keeps a structure from being read with the wrong layout.
    if (a->classid != mxCELL_CLASS || index >= a->numel) {
        return nullptr;
    }
    return a->field_values[index];
}

size_t mxGetNumberOfElements(const mxArray* pa)
{
    return live(pa, "mxGetNumberOfElements")->numel;
}

size_t mxGetM(const mxArray* pa)
{
    // Needs no length check, because creation pads the extents to at least two.
    return live(pa, "mxGetM")->dims[0];
}

size_t mxGetN(const mxArray* pa)
{
    const mxArray* a = live(pa, "mxGetN");
    // A 2 x 3 x 4 array gives 3 * 4 = 12, so mxGetM times mxGetN is still the element count.
    size_t columns = 1;
    for (size_t k = 1; k < a->dims.size(); ++k) {
        columns *= a->dims[k];  // cannot overflow: checked at creation
    }
    return columns;
}

size_t mxGetNumberOfDimensions_730(const mxArray* pa)
{
    return live(pa, "mxGetNumberOfDimensions")->dims.size();
}

// The pointer leads into the array's own storage and is valid only while the array lives;
// mxGetNumberOfDimensions gives its length.
const size_t* mxGetDimensions_730(const mxArray* pa)
{
    return live(pa, "mxGetDimensions")->dims.data();
}

int mxGetNumberOfFields(const mxArray* pa)
{
    const mxArray* a = live(pa, "mxGetNumberOfFields");
    return static_cast<int>(a->field_names.size());
}

mxArray* mxGetField_730(const mxArray* pa, size_t index, const char* fieldname)
{
    const mxArray* a = live(pa, "mxGetField");
    // All three tests come before the search: a null name must not reach the comparison, and an
    // index past the end would read outside field_values.
    if (a->classid != mxSTRUCT_CLASS || fieldname == nullptr || index >= a->numel) {
        return nullptr;
    }
    const size_t fields = a->field_names.size();
    for (size_t f = 0; f < fields; ++f) {
        if (a->field_names[f] == fieldname) {
            // The values of one element lie side by side in field order. With 3 fields, field 1 of
            // element 2 is at 2 * 3 + 1 = 7. An unset field gives null, just as an unknown name
            // does.
            return a->field_values[index * fields + f];
        }
    }
    return nullptr;
}

double* mxGetPr(const mxArray* pa)
{
    const mxArray* a = live(pa, "mxGetPr");
    // A wrong class ends the call with an error instead of giving null, so null from here means an
    // array without data. For a complex array this is the real part.
    if (a->classid != mxDOUBLE_CLASS) {
        misuse("mxGetPr", "the array is not of class double.");
    }
    return static_cast<double*>(a->re);
}

void* mxGetData(const mxArray* pa)
{
    // Unlike mxGetPr, this accepts any class, so the caller must check the class before casting
    // the pointer.
    return live(pa, "mxGetData")->re;
}

double mxGetScalar(const mxArray* pa)
{
    const mxArray* a = live(pa, "mxGetScalar");
    // Sparse arrays are handled first, because their element count says nothing about whether a
    // value is stored.
    if (a->sparse) {
        // The first stored value; a matrix without entries holds zeros.
        const size_t columns = a->dims[1];
        // The last column start is the number of stored entries. For a 3 x 2 matrix whose sole
        // entry is 5 in the last row and column, jc is {0, 0, 1}, so jc[2] is 1 and the result is
        // 5, although element 0 is zero.
        return a->jc[columns] > 0 ? static_cast<const double*>(a->re)[0] : 0.0;
    }
    // This test and the next guard first_element: a class without plain elements has nothing to
    // convert, and an empty array has a null data pointer.
    if (mexhost_detail::element_size(a->classid) == 0) {
        misuse("mxGetScalar", "the array has no numeric value.");
    }
    if (a->numel == 0) {
        misuse("mxGetScalar", "the array is empty.");
    }
    return first_element(a);
}

size_t* mxGetIr_730(const mxArray* pa)
{
    // Handed out without a test for sparse storage, so callers ask mxIsSparse first; the same
    // holds for mxGetJc.
    return live(pa, "mxGetIr")->ir;
}

size_t* mxGetJc_730(const mxArray* pa)
{
    return live(pa, "mxGetJc")->jc;
}

mxArray* mxCreateDoubleMatrix_730(size_t m, size_t n, mxComplexity flag)
{
    // The thread check opens each creation function here, before the arguments are looked at or
    // anything is allocated, since new arrays belong to the call open on its thread.
    require_call_thread("mxCreateDoubleMatrix");
    const size_t dims[2] = {m, n};
    return mexhost_detail::new_dense(2, dims, mxDOUBLE_CLASS, flag,
                                     "mxCreateDoubleMatrix");
}

mxArray* mxCreateNumericArray_730(size_t ndim, const size_t* dims,
                                  mxClassID classid, mxComplexity flag)
{
    require_call_thread("mxCreateNumericArray");
    if (!mexhost_detail::is_numeric(classid)) {
        misuse("mxCreateNumericArray", "the class is not numeric.");
    }
    return mexhost_detail::new_dense(ndim, dims, classid, flag,
                                     "mxCreateNumericArray");
}

mxArray* mxCreateUninitNumericArray_730(size_t ndim, const size_t* dims,
                                        mxClassID classid, mxComplexity flag)
{
    require_call_thread("mxCreateUninitNumericArray");
    if (!mexhost_detail::is_numeric(classid)) {
        misuse("mxCreateUninitNumericArray", "the class is not numeric.");
    }
    // The final true is the one difference from mxCreateNumericArray: it asks for the marker byte
    // in place of zeros, so the module has to write every element.
    return mexhost_detail::new_dense(ndim, dims, classid, flag,
                                     "mxCreateUninitNumericArray", true);
}

mxArray* mxCreateUninitNumericMatrix_730(size_t m, size_t n, mxClassID classid,
                                         mxComplexity flag)
{
    require_call_thread("mxCreateUninitNumericMatrix");
    if (!mexhost_detail::is_numeric(classid)) {
        misuse("mxCreateUninitNumericMatrix", "the class is not numeric.");
    }
    // The two extents are put in an array so that matrices take the same path as arrays of any
    // rank.
    const size_t dims[2] = {m, n};
    return mexhost_detail::new_dense(2, dims, classid, flag,
                                     "mxCreateUninitNumericMatrix", true);
}

mxArray* mxCreateSparse_730(size_t m, size_t n, size_t nzmax, mxComplexity flag)
{
    require_call_thread("mxCreateSparse");
    // nzmax is the capacity for stored entries, not their number; a new matrix has none until the
    // module fills in its storage.
    return mexhost_detail::new_sparse(m, n, nzmax, flag, "mxCreateSparse");
}

}  // extern "C"
