// What unloading a MEX file does on Windows, where MATLAB's MinGW setup
// links the OpenMP runtime (libgomp, winpthreads) into every file. In one
// process, for each module of the module list:
//   1. load it, call it so that its team of threads starts;
//   2. FreeLibrary it, as a host that unloads a MEX file does: the image
//      must be gone, while its worker threads stay parked, waiting in code
//      that is no longer mapped;
//   3. take its old address range again and fill it with breakpoint
//      instructions: a parked worker that ran now would end the process;
//   4. load and call the modules after it (each one unloaded the same way);
// then, with every old range released, load and call each module again for
// the same answer; and last, through the stand-in host's driver, which
// unloads a module unless it locked itself (mexLock) as MATLAB does: each
// module must lock itself once, on its first call (refused or not), and
// stay loaded.
//
// Surviving steps 2 to 4 shows only that no worker ran in this time, not
// that none ever would: a module that is unloaded keeps threads whose next
// instruction is gone. The modules lock themselves for that reason.
//
// Usage: unload_modules_windows MODULE_DIR MODULES_LIST
#include "unload_calls.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace mexhost;
using namespace unload_test;

namespace {

int thread_count()
{
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    int count = 0;
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Thread32First(snap, &entry); more; more = Thread32Next(snap, &entry)) {
        if (entry.th32OwnerProcessID == self) ++count;
    }
    CloseHandle(snap);
    return count;
}

// The address range of a loaded image, from its own headers.
size_t image_size(HMODULE module)
{
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    return nt->OptionalHeader.SizeOfImage;
}

EntryPoint entry_of(HMODULE module)
{
    return reinterpret_cast<EntryPoint>(
        reinterpret_cast<void*>(GetProcAddress(module, "mexFunction")));
}

struct Unloaded {
    std::string name;
    std::vector<double> answer;
    void* reused = nullptr;  // the old range, taken again
};

bool first_round(const std::string& path, Unloaded& u)
{
    const char* name = u.name.c_str();
    const int threads_before = thread_count();
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr || entry_of(module) == nullptr) {
        std::printf("%s: cannot load %s (error %lu)\n", name, path.c_str(), GetLastError());
        return false;
    }
    std::string error;
    if (!call_module(entry_of(module), u.name, u.answer, error)) {
        std::printf("%s: the call failed: %s\n", name, error.c_str());
        return false;
    }
    void* base = module;
    const size_t size = image_size(module);
    const int workers = thread_count() - threads_before;
    if (!FreeLibrary(module)) {
        std::printf("%s: FreeLibrary failed (error %lu)\n", name, GetLastError());
        return false;
    }
    if (GetModuleHandleA(path.c_str()) != nullptr) {
        std::printf("%s: still loaded after FreeLibrary\n", name);
        return false;
    }
    const int parked = thread_count() - threads_before;
    u.reused = VirtualAlloc(base, size, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE);
    if (u.reused != base) {
        std::printf("%s: the old range at %p could not be taken again (error %lu)\n", name, base,
                    GetLastError());
        return false;
    }
    std::memset(u.reused, 0xCC, size);  // int3
    Sleep(300);
    std::printf("%s: unloaded after a call with %d worker threads; %d stay parked in its old "
                "range, now other memory\n",
                name, workers, parked);
    return true;
}

bool second_round(const std::string& path, const Unloaded& u)
{
    HMODULE module = LoadLibraryA(path.c_str());
    std::vector<double> answer;
    std::string error;
    if (module == nullptr || !call_module(entry_of(module), u.name, answer, error)) {
        std::printf("%s: reloading or calling again failed %s\n", u.name.c_str(), error.c_str());
        return false;
    }
    FreeLibrary(module);
    if (answer != u.answer) {
        std::printf("%s: the call after reloading gave another answer\n", u.name.c_str());
        return false;
    }
    return true;
}

bool stays_locked(const std::string& path, const std::string& name)
{
    long long locks = 0;
    {
        Module m(path);
        const std::vector<ArrayPtr> args = arguments_for(name);
        std::vector<const mxArray*> inputs;
        for (const ArrayPtr& a : args) inputs.push_back(a.get());
        for (int i = 0; i < 2; ++i) {
            locks += m.call(outputs_for(name), inputs).locks_taken;
        }
    }
    if (locks != 1) {
        std::printf("%s: two calls took %lld locks, not one\n", name.c_str(), locks);
        return false;
    }
    if (GetModuleHandleA(path.c_str()) == nullptr) {
        std::printf("%s: unloaded although it locked itself\n", name.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s MODULE_DIR MODULES_LIST\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const std::vector<std::string> names = module_names(argv[2]);
    if (names.empty()) {
        std::printf("no modules in %s\n", argv[2]);
        return 1;
    }
    auto path_of = [&](const std::string& name) { return dir + "/" + name + ".mexw64"; };
    std::vector<Unloaded> unloaded(names.size());
    int failed = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        std::fflush(stdout);
        unloaded[i].name = names[i];
        if (!first_round(path_of(names[i]), unloaded[i])) ++failed;
    }
    for (Unloaded& u : unloaded) {
        if (u.reused != nullptr) VirtualFree(u.reused, 0, MEM_RELEASE);
    }
    for (const Unloaded& u : unloaded) {
        if (!second_round(path_of(u.name), u)) ++failed;
    }
    // A module without known arguments is called without any: it refuses
    // the call, and must have locked itself all the same.
    for (const std::string& name : names) {
        if (!stays_locked(path_of(name), name)) {
            ++failed;
        } else {
            std::printf("%s: survived, answered again after reloading, locks itself once\n",
                        name.c_str());
        }
    }
    std::fflush(stdout);
    return failed == 0 ? 0 : 1;
}
