// The one symbol a module exports. Everything else is built with hidden
// visibility, so the copies of the core inside the modules never meet.
#pragma once

#include "mex.h"

#define QUVO_MEX_ENTRY extern "C" __attribute__((visibility("default"))) void
