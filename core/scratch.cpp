#include "core/scratch.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

// Every block starts with a header of one alignment unit that records its
// size, so that the bytes held can be followed without a table.
constexpr size_t kHeader = 64;

std::atomic<size_t> held{0};
std::atomic<size_t> peak{0};

void note_taken(size_t bytes)
{
    const size_t now = held.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    size_t seen = peak.load(std::memory_order_relaxed);
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
}

// A block aligned to a huge page, or nullptr. posix_memalign where the C
// library has it; elsewhere (MinGW has neither it nor aligned_alloc) an
// ordinary block, which only forgoes the huge pages.
void* huge_block(size_t bytes)
{
#if defined(_POSIX_VERSION)
    void* block = nullptr;
    if (posix_memalign(&block, kHugePage, bytes) != 0) {
        return nullptr;
    }
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    madvise(block, bytes, MADV_HUGEPAGE);  // advice only; failure is harmless
#endif
    return block;
#else
    return std::malloc(bytes);
#endif
}

}  // namespace

void* scratch_alloc(size_t bytes)
{
    if (bytes > SIZE_MAX - kHugePage - kHeader) {
        return nullptr;
    }
    const size_t total = (bytes > 0 ? bytes : 1) + kHeader;
    // The header would push a huge-page block's data off the page boundary;
    // the madvise covers the whole block, so only the first page is partial.
    char* block = static_cast<char*>(total < kHugePage ? std::malloc(total) : huge_block(total));
    if (block == nullptr) {
        return nullptr;
    }
    *reinterpret_cast<size_t*>(block) = total;
    note_taken(total);
    return block + kHeader;
}

void scratch_free(void* data)
{
    if (data == nullptr) {
        return;
    }
    char* block = static_cast<char*>(data) - kHeader;
    held.fetch_sub(*reinterpret_cast<size_t*>(block), std::memory_order_relaxed);
    std::free(block);
}

size_t scratch_peak_bytes() { return peak.load(std::memory_order_relaxed); }

void scratch_reset_peak() { peak.store(held.load(std::memory_order_relaxed), std::memory_order_relaxed); }
