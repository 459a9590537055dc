// What a module's generated Octave function calls: the module's MEX entry
// point run on Octave's own values. Included by the wrappers only, after
// Octave's headers.
#pragma once

#include <octave/oct.h>

struct quvo_oct_array;

namespace quvo_octhost {

using module_entry = void (*)(int nlhs, quvo_oct_array* plhs[], int nrhs,
                              const quvo_oct_array* prhs[]);

// Runs entry on args as the MEX interface would run the module called name:
// nlhs is nargout, the results come back as Octave values without a copy,
// and an error ends the call as "name: message" with an empty identifier
// once everything the call created is released.
octave_value_list call_module(module_entry entry, const char* name,
                              const octave_value_list& args, int nargout);

}  // namespace quvo_octhost

// Every module defines it (core/mex_entry.h); in this form it stays inside
// the module's own file.
extern "C" __attribute__((visibility("hidden"))) void mexFunction(
    int nlhs, quvo_oct_array* plhs[], int nrhs, const quvo_oct_array* prhs[]);
