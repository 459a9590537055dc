#include "core/scratch.h"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

}  // namespace

void* scratch_alloc(size_t bytes)
{
    if (bytes < kHugePage) {
        return std::malloc(bytes > 0 ? bytes : 1);
    }
    if (bytes > SIZE_MAX - kHugePage) {
        return nullptr;
    }
    // aligned_alloc wants a multiple of the alignment.
    const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* block = std::aligned_alloc(kHugePage, rounded);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (block != nullptr) {
        madvise(block, rounded, MADV_HUGEPAGE);  // advice only; failure is harmless
    }
#endif
    return block;
}

void scratch_free(void* block) { std::free(block); }
