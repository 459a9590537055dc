/* MEX interface of the stand-in host: the entry point a module defines and
   the error report. */
#ifndef QUVO_MEXHOST_MEX_H
#define QUVO_MEXHOST_MEX_H

#include "matrix.h"

#if defined(__cplusplus)
#define MEXHOST_NORETURN [[noreturn]]
#elif defined(__GNUC__)
#define MEXHOST_NORETURN __attribute__((noreturn))
#else
#define MEXHOST_NORETURN
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Defined by the module. Declared with default visibility so that a module
   built with hidden visibility still exports it; on Windows the module
   exports it. */
#if defined(_WIN32)
__declspec(dllexport)
#elif defined(__GNUC__)
__attribute__((visibility("default")))
#endif
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

/* Ends the call with the message as its error; the host disposes of the
   arrays and host memory the call created. Never returns. */
MEXHOST_NORETURN MEXHOST_API void mexErrMsgTxt(const char* message);

/* Keep the calling module loaded (counted: as many mexUnlock calls undo
   it). The host tells the driver, which then never unloads that module. */
MEXHOST_API void mexLock(void);
MEXHOST_API void mexUnlock(void);

#ifdef __cplusplus
}
#endif

#endif
