/* Array interface of the stand-in MEX host: the types and array operations a
   module may call. Only what the modules use is declared here; the functions
   that tests use to build inputs live in mexhost_builder.h, so that a module
   cannot reach them by accident.

   Sizes, counts and indices are 64-bit unsigned, as in the 64-bit MATLAB API.
   The operations that take or return them are exported under their
   64-bit names (suffix _730) and bound to the plain names by the macros
   below; every other operation is exported under its plain name. */
#ifndef QUVO_MEXHOST_MATRIX_H
#define QUVO_MEXHOST_MATRIX_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

/* On Windows the host is a DLL: its own sources export the interface,
   everyone else imports it. */
#if defined(_WIN32)
#if defined(MEXHOST_BUILDING_HOST)
#define MEXHOST_API __declspec(dllexport)
#else
#define MEXHOST_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define MEXHOST_API __attribute__((visibility("default")))
#else
#define MEXHOST_API
#endif

typedef size_t mwSize;
typedef size_t mwIndex;
typedef int64_t mwSignedIndex;

typedef struct mxArray_tag mxArray;

typedef enum {
    mxUNKNOWN_CLASS = 0,
    mxCELL_CLASS = 1,
    mxSTRUCT_CLASS = 2,
    mxLOGICAL_CLASS = 3,
    mxCHAR_CLASS = 4,
    mxVOID_CLASS = 5,
    mxDOUBLE_CLASS = 6,
    mxSINGLE_CLASS = 7,
    mxINT8_CLASS = 8,
    mxUINT8_CLASS = 9,
    mxINT16_CLASS = 10,
    mxUINT16_CLASS = 11,
    mxINT32_CLASS = 12,
    mxUINT32_CLASS = 13,
    mxINT64_CLASS = 14,
    mxUINT64_CLASS = 15,
    mxFUNCTION_CLASS = 16
} mxClassID;

typedef enum {
    mxREAL = 0,
    mxCOMPLEX = 1
} mxComplexity;

#ifdef __cplusplus
typedef bool mxLogical;
typedef char16_t mxChar;
#else
typedef bool mxLogical;
typedef uint16_t mxChar;
#endif

#define mxGetField mxGetField_730
#define mxGetCell mxGetCell_730
#define mxGetDimensions mxGetDimensions_730
#define mxGetNumberOfDimensions mxGetNumberOfDimensions_730
#define mxCreateDoubleMatrix mxCreateDoubleMatrix_730
#define mxCreateNumericArray mxCreateNumericArray_730
#define mxCreateUninitNumericArray mxCreateUninitNumericArray_730
#define mxCreateUninitNumericMatrix mxCreateUninitNumericMatrix_730
#define mxCreateSparse mxCreateSparse_730
#define mxGetIr mxGetIr_730
#define mxGetJc mxGetJc_730

#ifdef __cplusplus
extern "C" {
#endif

/* Classification. */
MEXHOST_API bool mxIsStruct(const mxArray* pa);
MEXHOST_API bool mxIsDouble(const mxArray* pa);
MEXHOST_API bool mxIsComplex(const mxArray* pa);
MEXHOST_API bool mxIsSparse(const mxArray* pa);
MEXHOST_API bool mxIsSingle(const mxArray* pa);
MEXHOST_API bool mxIsCell(const mxArray* pa);

/* Shape. mxGetM is the first extent, mxGetN the product of the others. */
MEXHOST_API size_t mxGetNumberOfElements(const mxArray* pa);
MEXHOST_API size_t mxGetM(const mxArray* pa);
MEXHOST_API size_t mxGetN(const mxArray* pa);
MEXHOST_API size_t mxGetNumberOfDimensions_730(const mxArray* pa);
MEXHOST_API const size_t* mxGetDimensions_730(const mxArray* pa);

/* Structures: null when the array is no structure, the index is out of
   range, the field does not exist or was never set. */
MEXHOST_API int mxGetNumberOfFields(const mxArray* pa);
MEXHOST_API mxArray* mxGetField_730(const mxArray* pa, size_t index,
                                    const char* fieldname);

/* Cells: null when the array is no cell, the index is out of range or the
   element was never set (as in MATLAB). */
MEXHOST_API mxArray* mxGetCell_730(const mxArray* pa, size_t index);

/* Data. Empty dense arrays hold no data and give null. For a sparse array
   mxGetPr gives the stored values (as many as its capacity). */
MEXHOST_API double* mxGetPr(const mxArray* pa);
MEXHOST_API void* mxGetData(const mxArray* pa);
MEXHOST_API double mxGetScalar(const mxArray* pa);
MEXHOST_API size_t* mxGetIr_730(const mxArray* pa);
MEXHOST_API size_t* mxGetJc_730(const mxArray* pa);

/* Creation. New arrays are zero-filled; a failed allocation ends the call
   with an error, so none of these returns null. */
MEXHOST_API mxArray* mxCreateDoubleMatrix_730(size_t m, size_t n,
                                              mxComplexity flag);
MEXHOST_API mxArray* mxCreateNumericArray_730(size_t ndim, const size_t* dims,
                                              mxClassID classid,
                                              mxComplexity flag);
MEXHOST_API mxArray* mxCreateSparse_730(size_t m, size_t n, size_t nzmax,
                                        mxComplexity flag);

/* Creation without the zero fill, for a module that writes every element.
   This host fills the elements with the byte 0xA5 instead (a finite double
   near -2.5e-127, the int32 -1515870811), so that an element a module
   fails to write shows in its result. */
#define MEXHOST_UNINIT_BYTE 0xA5
MEXHOST_API mxArray* mxCreateUninitNumericArray_730(size_t ndim, const size_t* dims,
                                                    mxClassID classid,
                                                    mxComplexity flag);
MEXHOST_API mxArray* mxCreateUninitNumericMatrix_730(size_t m, size_t n,
                                                     mxClassID classid,
                                                     mxComplexity flag);

/* Host memory: released by mxFree, or by the host when the call ends. */
MEXHOST_API void* mxMalloc(size_t n);
MEXHOST_API void mxFree(void* ptr);

#ifdef __cplusplus
}
#endif

#endif
