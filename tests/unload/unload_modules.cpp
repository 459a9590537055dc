// Unloading a module must leave the process able to go on: each module of
// the module list, in a child process of its own that has no OpenMP runtime
// before it, is loaded without RTLD_NODELETE (as MATLAB loads it), called
// so that its team of threads starts, unloaded, given time for the idle
// team to run, then loaded and called again. The OpenMP runtime must still
// be mapped after the unload, and both calls must give the same answer.
//
// Usage: unload_modules MODULE_DIR MODULES_LIST
#include "mexhost_driver.h"

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace mexhost;

namespace {

constexpr size_t kSites = 200000;  // enough for every module to start its team

std::vector<std::string> module_names(const char* list_path)
{
    std::ifstream list(list_path);
    std::vector<std::string> names;
    std::string line;
    while (std::getline(list, line)) {
        std::istringstream words(line);
        std::string name;
        if (words >> name && name[0] != '#') {
            names.push_back(name);
        }
    }
    return names;
}

// Arguments that make a module do its per-site work. A module not named
// here is called without arguments: it refuses the call, and its runtime
// is still checked after the unload.
std::vector<ArrayPtr> arguments_for(const std::string& name)
{
    std::vector<double> t(kSites);
    for (size_t i = 0; i < kSites; ++i) {
        t[i] = static_cast<double>(i) / (kSites - 1);
    }
    std::vector<ArrayPtr> args;
    auto spline = [](double valdim) {
        return make_scalar_struct({{"tmin", 0}, {"tmax", 1}, {"npts", 10}, {"valdim", valdim}});
    };
    if (name == "quvo_sample") {
        std::vector<double> c(20);
        for (size_t i = 0; i < c.size(); ++i) c[i] = static_cast<double>(i % 7);
        args.push_back(spline(2));
        args.push_back(make_double({2, 10}, c));
        args.push_back(make_double({1, kSites}, t));
    } else if (name == "quvo_basis" || name == "quvo_basis_ord") {
        args.push_back(spline(1));
        args.push_back(make_double({1, kSites}, t));
        if (name == "quvo_basis_ord") args.push_back(make_scalar(1));
    } else if (name == "quvo_localize") {
        args.push_back(make_scalar(0));
        args.push_back(make_scalar(1));
        args.push_back(make_scalar(10));
        args.push_back(make_double({1, kSites}, t));
    }
    return args;
}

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

// One load, call and unload. Returns the call's first output as doubles
// (empty for a refused call) and the path of the runtime the module uses.
bool load_call_unload(const std::string& path, const std::string& name,
                      std::vector<double>& answer, std::string& runtime)
{
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::printf("%s: cannot load: %s\n", name.c_str(), dlerror());
        return false;
    }
    auto entry = reinterpret_cast<EntryPoint>(dlsym(handle, "mexFunction"));
    void* omp = dlsym(handle, "omp_get_max_threads");
    Dl_info info{};
    if (entry == nullptr || omp == nullptr || dladdr(omp, &info) == 0) {
        std::printf("%s: no mexFunction, or no OpenMP runtime found\n", name.c_str());
        return false;
    }
    runtime = info.dli_fname;
    {
        const std::vector<ArrayPtr> args = arguments_for(name);
        std::vector<const mxArray*> inputs;
        for (const ArrayPtr& a : args) inputs.push_back(a.get());
        CallResult r = call_entry(entry, 1, inputs, false);
        answer.clear();
        if (r.ok && r.outputs[0] && !mxIsSparse(r.outputs[0].get())) {
            answer = doubles_of(r.outputs[0].get());
        } else if (r.ok && r.outputs[0]) {
            const mxArray* s = r.outputs[0].get();
            const double* pr = mxGetPr(s);
            answer.assign(pr, pr + mxGetJc(s)[mxGetN(s)]);
        }
        if (!inputs.empty() && !r.ok) {
            std::printf("%s: the call failed: %s\n", name.c_str(), r.message.c_str());
            return false;
        }
    }
    dlclose(handle);
    return true;
}

// The child's work for one module; its exit status is the verdict.
int check_module(const std::string& dir, const std::string& name)
{
    if (runtime_mapped()) {
        std::printf("%s: an OpenMP runtime is loaded before the module; the test shows nothing\n",
                    name.c_str());
        return 1;
    }
    const std::string path = dir + "/" + name + ".mexa64";
    std::vector<double> first, second;
    std::string runtime;
    if (!load_call_unload(path, name, first, runtime)) return 1;
    void* still = dlopen(runtime.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (still == nullptr) {
        std::printf("%s: unloading the module unloaded its OpenMP runtime %s\n", name.c_str(),
                    runtime.c_str());
        return 1;
    }
    dlclose(still);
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
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s MODULE_DIR MODULES_LIST\n", argv[0]);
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
            const int verdict = check_module(argv[1], name);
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
