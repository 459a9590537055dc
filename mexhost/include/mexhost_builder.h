/* Test side of the stand-in host: building input arrays, watching what a call
   leaves behind, making allocations fail, and the call scope the driver
   opens around mexFunction. Modules include mex.h only and must never use
   anything from this header. */
#ifndef QUVO_MEXHOST_BUILDER_H
#define QUVO_MEXHOST_BUILDER_H

#include "matrix.h"

#ifdef __cplusplus
#include <cstddef>
#include <stdexcept>
#include <string>

namespace mexhost {

/* What mexErrMsgTxt, a failed allocation and a misuse of the interface throw.
   The two counts are taken at the moment of the error, before the host
   disposes of anything: arrays created during the current call and host
   memory blocks taken during it and not yet freed (both 0 outside a call).
   Default visibility keeps one type identity across the module boundary. */
class MEXHOST_API MexError : public std::runtime_error {
public:
    MexError(const std::string& message, std::size_t arrays_in_call,
             std::size_t blocks_in_call);
    ~MexError() override;
    std::size_t arrays_in_call;
    std::size_t blocks_in_call;
};

}  // namespace mexhost

extern "C" {
#endif

/* A dense array of a numeric, logical (1 byte per element) or char (2 bytes)
   class. Extents are taken as mxCreateNumericArray takes them: fewer than
   two are padded with 1, trailing extents of 1 past the second dropped. re
   and im hold the element count of elements each, or are null for zeros; im
   is only read for mxCOMPLEX. */
MEXHOST_API mxArray* mexhost_create_array(size_t ndim, const size_t* dims,
                                          mxClassID classid,
                                          mxComplexity flag, const void* re,
                                          const void* im);

/* A 1 x strlen(text) char row, one element per byte of text. */
MEXHOST_API mxArray* mexhost_create_string(const char* text);

/* A real sparse double matrix in compressed-column form: jc holds n + 1
   non-decreasing column starts from 0 to nnz, ir and pr nnz row indices
   (each below m) and values. The capacity is nnz, at least 1. */
MEXHOST_API mxArray* mexhost_create_sparse(size_t m, size_t n, size_t nnz,
                                           const size_t* jc, const size_t* ir,
                                           const double* pr);

/* A structure array with the given field names (distinct, not empty); every
   field of every element starts unset, which mxGetField reports as null. */
MEXHOST_API mxArray* mexhost_create_struct(size_t ndim, const size_t* dims,
                                           int nfields,
                                           const char* const* names);

/* Stores value in the named field of element index; the structure takes the
   value over and destroys the one it replaces. value may be null (unset). */
MEXHOST_API void mexhost_set_field(mxArray* structure, size_t index,
                                   const char* name, mxArray* value);

/* A cell array of the given extents whose elements all start unset, which
   mxGetCell reports as null (as MATLAB does for cells a MEX file gets with
   unset elements). */
MEXHOST_API mxArray* mexhost_create_cell(size_t ndim, const size_t* dims);

/* Stores value as element index of the cell; the cell takes the value over
   and destroys the one it replaces. value may be null (unset). */
MEXHOST_API void mexhost_set_cell(mxArray* cell, size_t index, mxArray* value);

/* A real numeric array that may claim far more elements than the machine
   has memory for: its zero-filled data is a reserve-free private mapping,
   so reading it all costs no memory; only pages written to take memory. */
MEXHOST_API mxArray* mexhost_create_mapped(size_t ndim, const size_t* dims,
                                           mxClassID classid);

/* Destroys an array that no call owns (an input, or an output handed over),
   with the values held in its fields. Null is ignored. */
MEXHOST_API void mexhost_destroy(mxArray* array);

MEXHOST_API mxClassID mexhost_class_of(const mxArray* array);

/* Changes with any change of class, shape, data, sparse storage or field
   values; used to tell whether a call wrote into its inputs. The data of a
   mapped array is left out (reading it all would take too long). */
MEXHOST_API uint64_t mexhost_fingerprint(const mxArray* array);

/* Counts. mexhost_lock_count is the number of mexLock calls not yet undone
   by mexUnlock, over all calls. */
MEXHOST_API long long mexhost_lock_count(void);
MEXHOST_API size_t mexhost_arrays_alive(void);
MEXHOST_API size_t mexhost_blocks_outstanding(void);
MEXHOST_API size_t mexhost_arrays_in_call(void);
MEXHOST_API size_t mexhost_blocks_in_call(void);

/* Makes the nth host allocation from now on fail with "Out of memory."
   (1 = the next one; 0 switches this off). Each created array and each
   mxMalloc counts as one allocation. */
MEXHOST_API void mexhost_fail_allocation(size_t nth);

/* Largest single allocation the host grants; larger requests end with
   "Out of memory." instead of trying the system. */
MEXHOST_API void mexhost_set_allocation_limit(size_t bytes);
MEXHOST_API size_t mexhost_allocation_limit(void);

/* The call scope. begin_call opens it on the calling thread; from then on
   created arrays and mxMalloc blocks belong to the call. end_call closes it
   after a normal return: slots[0 .. nslots) are the output slots; a slot
   holding an array the call did not create, or one already seen in an
   earlier slot, is set to null and counted as foreign; the arrays left in
   the slots pass to the caller, every other array and block of the call is
   released. abort_call closes it after an error, releasing everything the
   call created. */
typedef struct mexhost_call_tally {
    size_t arrays_created;     /* arrays the call created, still alive */
    size_t stray_arrays;       /* of those, not left in an output slot */
    size_t foreign_outputs;    /* slots set to null, see above */
    size_t blocks_outstanding; /* mxMalloc blocks of the call not freed */
} mexhost_call_tally;

MEXHOST_API void mexhost_begin_call(void);
MEXHOST_API void mexhost_end_call(mxArray** slots, size_t nslots,
                                  mexhost_call_tally* tally);
MEXHOST_API void mexhost_abort_call(void);

#ifdef __cplusplus
}
#endif

#endif
