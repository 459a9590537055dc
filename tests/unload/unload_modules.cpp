// Unloading a module must leave the process able to go on: each module of
// the module list, in a child process of its own, is loaded without
// RTLD_NODELETE (as MATLAB loads it), called so that its team of threads
// starts, unloaded, given time for the idle team to run, then loaded and
// called again; both calls must give the same answer. What must hold of
// the OpenMP runtime depends on how the modules were built:
//   own        nothing brings a runtime before the module (a host without
//              one of its own): the module's runtime stays mapped after
//              the unload
//   preloaded  a runtime is in the process before the module (LD_PRELOAD,
//              as MATLAB has Intel's): it is still there after the unload
//   none       the module is built without OpenMP: no runtime appears
//
// Usage: unload_modules MODULE_DIR MODULES_LIST own|preloaded|none
#include "unload_calls.h"

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace mexhost;
using namespace unload_test;

namespace {

bool runtime_mapped()
{
    for (const char* name : {"libgomp.so.1", "libomp.so", "libomp.so.5", "libiomp5.so"}) {
        if (void* h = dlopen(name, RTLD_NOW | RTLD_NOLOAD)) {
            dlclose(h);
            return true;
        }
    }
    return false;
}

// One load, call and unload. Gives the call's answer and the path of the
// runtime the module binds (empty when it binds none).
bool load_call_unload(const std::string& path, const std::string& name,
                      std::vector<double>& answer, std::string& runtime)
{
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::printf("%s: cannot load: %s\n", name.c_str(), dlerror());
        return false;
    }
    auto entry = reinterpret_cast<EntryPoint>(dlsym(handle, "mexFunction"));
    if (entry == nullptr) {
        std::printf("%s: no mexFunction\n", name.c_str());
        return false;
    }
    runtime.clear();
    Dl_info info{};
    void* omp = dlsym(handle, "omp_get_max_threads");
    if (omp != nullptr && dladdr(omp, &info) != 0 && info.dli_fname != nullptr) {
        runtime = info.dli_fname;
    }
    std::string error;
    if (!call_module(entry, name, answer, error)) {
        std::printf("%s: the call failed: %s\n", name.c_str(), error.c_str());
        return false;
    }
    dlclose(handle);
    return true;
}

// The child's work for one module; its exit status is the verdict.
int check_module(const std::string& dir, const std::string& name, const std::string& mode)
{
    const bool before = runtime_mapped();
    if (before != (mode == "preloaded")) {
        std::printf("%s: an OpenMP runtime is %sloaded before the module, which the mode %s "
                    "does not expect\n",
                    name.c_str(), before ? "" : "not ", mode.c_str());
        return 1;
    }
    const std::string path = dir + "/" + name + ".mexa64";
    std::vector<double> first, second;
    std::string runtime;
    if (!load_call_unload(path, name, first, runtime)) return 1;
    if (mode == "none") {
        if (!runtime.empty() || runtime_mapped()) {
            std::printf("%s: built without OpenMP, yet an OpenMP runtime is mapped (%s)\n",
                        name.c_str(), runtime.c_str());
            return 1;
        }
    } else {
        void* still = runtime.empty() ? nullptr : dlopen(runtime.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (still == nullptr) {
            std::printf("%s: unloading the module unloaded its OpenMP runtime %s\n",
                        name.c_str(), runtime.empty() ? "(none found)" : runtime.c_str());
            return 1;
        }
        dlclose(still);
    }
    // Idle workers spin and then sleep in the runtime; an unmapped runtime
    // crashes them within this time.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (!load_call_unload(path, name, second, runtime)) return 1;
    if (first != second) {
        std::printf("%s: the second call gave another answer\n", name.c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc == 4 ? argv[3] : "";
    if (mode != "own" && mode != "preloaded" && mode != "none") {
        std::fprintf(stderr, "usage: %s MODULE_DIR MODULES_LIST own|preloaded|none\n", argv[0]);
        return 2;
    }
    const std::vector<std::string> names = module_names(argv[2]);
    if (names.empty()) {
        std::printf("no modules in %s\n", argv[2]);
        return 1;
    }
    int failed = 0;
    for (const std::string& name : names) {
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            const int verdict = check_module(argv[1], name, mode);
            std::fflush(stdout);
            _exit(verdict);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child) {
            std::printf("%s: cannot run the check: %s\n", name.c_str(), std::strerror(errno));
            ++failed;
        } else if (WIFSIGNALED(status)) {
            std::printf("%s: the process died of signal %d (%s) after the unload\n", name.c_str(),
                        WTERMSIG(status), strsignal(WTERMSIG(status)));
            ++failed;
        } else if (WEXITSTATUS(status) != 0) {
            ++failed;
        } else {
            std::printf("%s: survived unload and reload\n", name.c_str());
        }
    }
    return failed == 0 ? 0 : 1;
}
