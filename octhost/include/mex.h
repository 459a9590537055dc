/* Array and MEX interface of the native Octave host: what a module may call
   when it is built as an Octave function of its own (.oct) rather than as a
   MEX file. The names and meanings are those of the MEX interface; the
   array type is this layer's, and every operation has C++ linkage and
   hidden visibility, so a module's calls bind to its own copy of the layer
   and never to the MEX functions that Octave's own library exports.

   Sizes, counts and indices are signed 64-bit, Octave's index type, so that
   dimensions and sparse indices are read and written in Octave's storage
   without conversion. */
#ifndef QUVO_OCTHOST_MEX_H
#define QUVO_OCTHOST_MEX_H

#include <stddef.h>
#include <stdint.h>

/* The host layer itself gets these types from Octave's headers, which name
   the same types with the same values; a module gets them here. */
#ifndef QUVO_OCTHOST_IMPLEMENTATION
typedef int64_t mwSize;
typedef int64_t mwIndex;
typedef int64_t mwSignedIndex;

typedef enum {
    mxUNKNOWN_CLASS = 0,
    mxCELL_CLASS,
    mxSTRUCT_CLASS,
    mxLOGICAL_CLASS,
    mxCHAR_CLASS,
    mxVOID_CLASS,
    mxDOUBLE_CLASS,
    mxSINGLE_CLASS,
    mxINT8_CLASS,
    mxUINT8_CLASS,
    mxINT16_CLASS,
    mxUINT16_CLASS,
    mxINT32_CLASS,
    mxUINT32_CLASS,
    mxINT64_CLASS,
    mxUINT64_CLASS,
    mxFUNCTION_CLASS
} mxClassID;

typedef enum {
    mxREAL = 0,
    mxCOMPLEX = 1
} mxComplexity;

typedef struct quvo_oct_array mxArray;
#endif

struct quvo_oct_array;

#define QUVO_OCTHOST_API __attribute__((visibility("hidden")))

/* Classification, shape and contents of arguments and of created arrays.
   mxGetM is the first extent, mxGetN the product of the others. */
QUVO_OCTHOST_API bool mxIsStruct(const quvo_oct_array* pa);
QUVO_OCTHOST_API bool mxIsDouble(const quvo_oct_array* pa);
QUVO_OCTHOST_API bool mxIsComplex(const quvo_oct_array* pa);
QUVO_OCTHOST_API bool mxIsSparse(const quvo_oct_array* pa);
QUVO_OCTHOST_API bool mxIsSingle(const quvo_oct_array* pa);
QUVO_OCTHOST_API bool mxIsCell(const quvo_oct_array* pa);
QUVO_OCTHOST_API size_t mxGetNumberOfElements(const quvo_oct_array* pa);
QUVO_OCTHOST_API size_t mxGetM(const quvo_oct_array* pa);
QUVO_OCTHOST_API size_t mxGetN(const quvo_oct_array* pa);
QUVO_OCTHOST_API mwSize mxGetNumberOfDimensions(const quvo_oct_array* pa);
QUVO_OCTHOST_API const mwSize* mxGetDimensions(const quvo_oct_array* pa);

/* Structures: 0 fields and null fields for anything but a structure; null
   for an index out of range or a missing field. */
QUVO_OCTHOST_API int mxGetNumberOfFields(const quvo_oct_array* pa);
QUVO_OCTHOST_API quvo_oct_array* mxGetField(const quvo_oct_array* pa, mwIndex index,
                                            const char* fieldname);

/* Cells: element index of a cell argument (column-major), or null for
   anything but a cell or an index out of range. */
QUVO_OCTHOST_API quvo_oct_array* mxGetCell(const quvo_oct_array* pa, mwIndex index);

/* Data. Arguments are read where Octave holds them; their data must not be
   written. Empty arrays may give null. */
QUVO_OCTHOST_API double* mxGetPr(const quvo_oct_array* pa);
QUVO_OCTHOST_API void* mxGetData(const quvo_oct_array* pa);
QUVO_OCTHOST_API double mxGetScalar(const quvo_oct_array* pa);
QUVO_OCTHOST_API mwIndex* mxGetIr(const quvo_oct_array* pa);
QUVO_OCTHOST_API mwIndex* mxGetJc(const quvo_oct_array* pa);

/* Creation. The plain forms are zero-filled; the Uninit forms leave the
   elements unset, for a module that writes every one of them. A sparse
   matrix's column starts are zero, its values and row indices unset; a
   capacity of 0 becomes 1. A failed allocation ends the call. */
QUVO_OCTHOST_API quvo_oct_array* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity flag);
QUVO_OCTHOST_API quvo_oct_array* mxCreateNumericArray(mwSize ndim, const mwSize* dims,
                                                      mxClassID classid, mxComplexity flag);
QUVO_OCTHOST_API quvo_oct_array* mxCreateUninitNumericMatrix(mwSize m, mwSize n,
                                                             mxClassID classid,
                                                             mxComplexity flag);
QUVO_OCTHOST_API quvo_oct_array* mxCreateUninitNumericArray(mwSize ndim, const mwSize* dims,
                                                            mxClassID classid,
                                                            mxComplexity flag);
QUVO_OCTHOST_API quvo_oct_array* mxCreateSparse(mwSize m, mwSize n, mwSize nzmax,
                                                mxComplexity flag);

/* Call memory: released by mxFree, or by the host when the call ends. */
QUVO_OCTHOST_API void* mxMalloc(size_t n);
QUVO_OCTHOST_API void mxFree(void* ptr);

/* Ends the call with the error "name: message", where name is the module's;
   the host releases what the call created. Never returns. Only from the
   calling thread, outside any parallel region. */
[[noreturn]] QUVO_OCTHOST_API void mexErrMsgTxt(const char* message);

#endif
