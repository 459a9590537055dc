// Keeps the OpenMP runtime that a module uses loaded for the life of the
// process. A host without an OpenMP runtime of its own, or with a different
// one (MATLAB brings Intel's, not libgomp), may hold the runtime only through
// the module; unloading the module (clear mex, or quvo_build replacing it)
// would then unmap the runtime under its idle worker threads, which still
// run in it, and crash the host. Another reference to the copy already
// mapped, taken with RTLD_NODELETE, makes that copy permanent.
//
// The module itself is never pinned (were the runtime linked into it, it
// would be found here): a module rebuilt under the same path must load anew.
// On Windows the runtime is inside the module, which keep_module_loaded
// (core/mex_entry.h) locks instead. A build without OpenMP has no runtime
// and no threads to keep.

#if defined(_OPENMP) && (defined(__unix__) || defined(__APPLE__))

#include <dlfcn.h>
#include <omp.h>

namespace {

// A function of this file, for finding the module's own object.
void pin_openmp_runtime()
{
    Dl_info runtime{};
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&omp_get_max_threads), &runtime) == 0 ||
        dladdr(reinterpret_cast<void*>(&pin_openmp_runtime), &self) == 0 ||
        runtime.dli_fname == nullptr || runtime.dli_fbase == self.dli_fbase) {
        return;
    }
    // RTLD_NOLOAD: only a reference to what is mapped; the handle is never
    // closed.
    dlopen(runtime.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

// Constructed when the module is loaded, before the host can call it.
struct OpenmpRuntimePin {
    OpenmpRuntimePin() { pin_openmp_runtime(); }
};
const OpenmpRuntimePin openmp_runtime_pin;

}  // namespace

#endif
