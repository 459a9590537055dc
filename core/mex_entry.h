// The one symbol a module exports. Everything else is built with hidden
// visibility (on Windows: not exported), so the copies of the core inside
// the modules never meet. Built as a native Octave function, the module
// exports its Octave function instead, and the entry point stays inside the
// module's file.
#pragma once

#include "mex.h"

#if defined(QUVO_OCTHOST_MEX_H)
#if defined(_WIN32)
#define QUVO_MEX_ENTRY extern "C" void
#else
#define QUVO_MEX_ENTRY extern "C" __attribute__((visibility("hidden"))) void
#endif
#elif defined(_WIN32)
#define QUVO_MEX_ENTRY extern "C" __declspec(dllexport) void
#else
#define QUVO_MEX_ENTRY extern "C" __attribute__((visibility("default"))) void
#endif

// Called first in every mexFunction. On Windows a MEX file carries its
// OpenMP runtime inside itself (MinGW links it statically; MSVC's vcomp
// may have no other holder), and unloading the file leaves the runtime's
// parked worker threads waiting in unmapped code: any wake-up runs freed
// memory. The module is therefore locked in the host once it has been
// called, and stays until the host exits. mexLock counts, so it is called
// once. Elsewhere core/openmp_pin.cpp keeps the shared runtime loaded and
// the module itself may go.
#if defined(_WIN32) && defined(_OPENMP) && !defined(QUVO_OCTHOST_MEX_H)
inline void keep_module_loaded()
{
    static bool locked = false;
    if (!locked) {
        mexLock();
        locked = true;
    }
}
#else
inline void keep_module_loaded() {}
#endif
