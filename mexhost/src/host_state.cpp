// The host's bookkeeping: live arrays, host memory blocks, the open call,
// injected allocation failures, and the error report.
#include "host_internal.h"
#include "mex.h"
#include "mexhost_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>
#include <unordered_map>

namespace mexhost {

// The counts are fixed when the error is thrown, so they remain readable after the call's arrays
// and blocks have been released.
MexError::MexError(const std::string& message, std::size_t arrays,
                   std::size_t blocks)
    : std::runtime_error(message), arrays_in_call(arrays), blocks_in_call(blocks)
{
}

// Out of line so that the type information lives in this library only.
MexError::~MexError() = default;

}  // namespace mexhost

namespace {

// One instance serves the whole process and has no lock. State-changing operations guard it with
// require_call_thread, which confines them to one thread while a call is open.
struct HostState {
    // Counts every registered array, including those owned by structures or created outside a
    // call.
    size_t arrays_alive = 0;
    // Every outstanding mxMalloc block, and whether the open call took it.
    std::unordered_map<void*, bool> blocks;
    // Equals the number of entries in blocks whose flag is true; mxMalloc, mxFree and
    // release_call_blocks must keep the two in step.
    size_t blocks_in_call = 0;
    bool call_open = false;
    std::thread::id call_thread;
    std::vector<mxArray*> call_arrays;
    // 0 means that no failure is pending.
    size_t fail_countdown = 0;
    long long locks = 0;
    // Far above what the tests need, and below the point where a sanitizer
    // runtime refuses an allocation outright instead of returning null.
    size_t allocation_limit = size_t(8) << 30;
};

HostState& host()
{
    static HostState state;
    return state;
}

// abort runs no destructors and need not flush streams, so the message is flushed first.
[[noreturn]] void fatal(const char* what)
{
    std::fprintf(stderr, "mexhost: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

// Only blocks flagged as taken by the call are freed; those from before it survive. erase returns
// the next position, so the iterator is advanced by hand only when nothing is erased.
void release_call_blocks(HostState& h)
{
    for (auto it = h.blocks.begin(); it != h.blocks.end();) {
        if (it->second) {
            std::free(it->first);
            it = h.blocks.erase(it);
        } else {
            ++it;
        }
    }
    h.blocks_in_call = 0;
}

// The list is read afresh on each pass because destroying an array shortens it, which would
// invalidate an iterator held across the loop.
void release_call_arrays(HostState& h)
{
    // destroy_array takes each array off the list.
    while (!h.call_arrays.empty()) {
        mexhost_detail::destroy_array(h.call_arrays.back());
    }
}

}  // namespace

namespace mexhost_detail {

// Throwing does not close the call. Its arrays and blocks stay in place until mexhost_abort_call
// or mexhost_end_call releases them.
void raise(const std::string& message)
{
    const HostState& h = host();
    if (h.call_open) {
        throw mexhost::MexError(message, h.call_arrays.size(), h.blocks_in_call);
    }
    throw mexhost::MexError(message, 0, 0);
}

void out_of_memory()
{
    raise("Out of memory.");
}

void misuse(const char* operation, const char* what)
{
    raise(std::string("mexhost: ") + operation + ": " + what);
}

void require_call_thread(const char* operation)
{
    const HostState& h = host();
    // With no call open, every thread is let through.
    if (h.call_open && std::this_thread::get_id() != h.call_thread) {
        std::fprintf(stderr, "mexhost: %s called from a thread other than "
                             "the one that called mexFunction\n", operation);
        fatal("the host is not thread-safe");
    }
}

void admit_allocation(size_t bytes)
{
    HostState& h = host();
    // A countdown of 3 admits two requests, fails the third and then rests at 0, so later ones
    // pass again. It is stepped before the limit test, so an oversized request counts too.
    if (h.fail_countdown > 0 && --h.fail_countdown == 0) {
        out_of_memory();
    }
    // The limit applies to each request alone, not to the sum of what is outstanding; a request of
    // exactly the limit passes.
    if (bytes > h.allocation_limit) {
        out_of_memory();
    }
}

void register_array(mxArray* array)
{
    HostState& h = host();
    // Counted before the list can fail to grow, because destroy_array on that path takes the count
    // down again.
    ++h.arrays_alive;
    if (h.call_open) {
        try {
            h.call_arrays.push_back(array);
        } catch (const std::bad_alloc&) {
            destroy_array(array);
            out_of_memory();
        }
        array->in_call = true;
    }
}

// Does nothing for an array that is not in the call, so callers need not ask first. The live count
// stays as it is, since the array still exists.
void detach_from_call(mxArray* array)
{
    HostState& h = host();
    if (array->in_call) {
        auto it = std::find(h.call_arrays.begin(), h.call_arrays.end(), array);
        if (it != h.call_arrays.end()) {
            h.call_arrays.erase(it);
        }
        array->in_call = false;
    }
}

void unregister_array(mxArray* array)
{
    detach_from_call(array);
    --host().arrays_alive;
}

}  // namespace mexhost_detail

using mexhost_detail::require_call_thread;

extern "C" {

void* mxMalloc(size_t n)
{
    require_call_thread("mxMalloc");
    mexhost_detail::admit_allocation(n);
    HostState& h = host();
    // A zero-byte request still gets a distinct block that mxFree accepts.
    void* block = std::malloc(n > 0 ? n : 1);
    if (block == nullptr) {
        mexhost_detail::out_of_memory();
    }
    // The block is recorded before it is handed out; if the record cannot be made, it is freed
    // here because nothing else would know of it.
    try {
        h.blocks.emplace(block, h.call_open);
    } catch (const std::bad_alloc&) {
        std::free(block);
        mexhost_detail::out_of_memory();
    }
    if (h.call_open) {
        ++h.blocks_in_call;
    }
    return block;
}

// The address is looked up before anything is freed, so a pointer freed twice or never obtained
// from mxMalloc ends in an error instead of reaching free.
void mxFree(void* ptr)
{
    if (ptr == nullptr) {
        return;
    }
    require_call_thread("mxFree");
    HostState& h = host();
    auto it = h.blocks.find(ptr);
    if (it == h.blocks.end()) {
        mexhost_detail::misuse("mxFree",
                               "the pointer is not an outstanding mxMalloc block.");
    }
    // A block from before the call may be freed during it; it was not in the call's count, so the
    // count stays.
    if (it->second) {
        --h.blocks_in_call;
    }
    h.blocks.erase(it);
    std::free(ptr);
}

// Does not return: the error leaves as a C++ exception through the module's own frames. A null
// message becomes an empty one.
void mexErrMsgTxt(const char* message)
{
    require_call_thread("mexErrMsgTxt");
    mexhost_detail::raise(message != nullptr ? message : "");
}

void mexLock(void)
{
    require_call_thread("mexLock");
    ++host().locks;
}

void mexUnlock(void)
{
    require_call_thread("mexUnlock");
    HostState& h = host();
    // Surplus unlocks are ignored, so the count does not go negative.
    if (h.locks > 0) {
        --h.locks;
    }
}

long long mexhost_lock_count(void)
{
    return host().locks;
}

size_t mexhost_arrays_alive(void)
{
    return host().arrays_alive;
}

size_t mexhost_blocks_outstanding(void)
{
    return host().blocks.size();
}

size_t mexhost_arrays_in_call(void)
{
    return host().call_arrays.size();
}

size_t mexhost_blocks_in_call(void)
{
    return host().blocks_in_call;
}

// 1 fails the next admitted request, and 0 cancels a pending failure. Requests made outside a call
// count as well.
void mexhost_fail_allocation(size_t nth)
{
    host().fail_countdown = nth;
}

void mexhost_set_allocation_limit(size_t bytes)
{
    host().allocation_limit = bytes;
}

size_t mexhost_allocation_limit(void)
{
    return host().allocation_limit;
}

// Arrays and blocks that already exist stay outside the call and are not released by it. The
// calling thread becomes the one that require_call_thread accepts.
void mexhost_begin_call(void)
{
    HostState& h = host();
    if (h.call_open) {
        fatal("mexhost_begin_call: a call is already open (calls do not nest)");
    }
    h.call_open = true;
    h.call_thread = std::this_thread::get_id();
    h.call_arrays.clear();
    h.blocks_in_call = 0;
}

// Arrays found in slots outlive the call and pass to the caller; everything else the call still
// owns is released. If three arrays were created and one is returned, arrays_created is 3 and
// stray_arrays is 2.
void mexhost_end_call(mxArray** slots, size_t nslots, mexhost_call_tally* tally)
{
    HostState& h = host();
    if (!h.call_open) {
        fatal("mexhost_end_call: no call is open");
    }
    mexhost_call_tally t{};
    // Arrays already destroyed or moved into a structure have left the list and are not counted.
    t.arrays_created = h.call_arrays.size();
    for (size_t i = 0; i < nslots; ++i) {
        if (slots[i] == nullptr) {
            continue;
        }
        // Looked up by address, never read through: a foreign slot may hold
        // anything.
        auto it = std::find(h.call_arrays.begin(), h.call_arrays.end(), slots[i]);
        // An array named in two slots is kept for the first; by the second it is off the list, so
        // that slot is cleared and counted as foreign.
        if (it == h.call_arrays.end()) {
            slots[i] = nullptr;
            ++t.foreign_outputs;
            continue;
        }
        (*it)->in_call = false;
        h.call_arrays.erase(it);
    }
    // The tally is read before the two releases, which empty the list and reset the block count.
    t.stray_arrays = h.call_arrays.size();
    t.blocks_outstanding = h.blocks_in_call;
    release_call_arrays(h);
    release_call_blocks(h);
    h.call_open = false;
    if (tally != nullptr) {
        *tally = t;
    }
}

// Nothing the call still owns survives, so output slots filled before the failure must not be used
// afterwards. Locks and a pending injected failure are left as they are.
void mexhost_abort_call(void)
{
    HostState& h = host();
    if (!h.call_open) {
        fatal("mexhost_abort_call: no call is open");
    }
    release_call_arrays(h);
    release_call_blocks(h);
    h.call_open = false;
}

}  // extern "C"
