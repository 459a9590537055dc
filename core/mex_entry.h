// The one symbol a module exports. Everything else is built with hidden
// visibility, so the copies of the core inside the modules never meet.
// Built as a native Octave function, the module exports its Octave
// function instead, and the entry point stays inside the module's file.
#pragma once

#include "mex.h"

#if defined(QUVO_OCTHOST_MEX_H)
#define QUVO_MEX_ENTRY extern "C" __attribute__((visibility("hidden"))) void
#else
#define QUVO_MEX_ENTRY extern "C" __attribute__((visibility("default"))) void
#endif
