/*
 * Hands out scratch blocks from a stack and counts them against a budget. After one refused take,
 * all later takes fail too, so a caller may take several blocks and test failed once.
 */
#include "fit/fit_memory.h"

#include <cstdlib>

FitMemory::FitMemory(double budget_doubles) : budget(budget_doubles) {}

FitMemory::~FitMemory() { release_to(0); }

void* FitMemory::take_bytes(int64_t count, bool zeroed)
{
    const double doubles = count > 0 ? static_cast<double>(count) : 0.0;
    // The negated comparison also refuses a NaN total, and the SIZE_MAX / 8 bound guards the byte
    // count n * 8 against overflow.
    if (failed || blocks == kMaxBlocks || !(held + doubles <= budget) ||
        doubles > static_cast<double>(SIZE_MAX / 8)) {
        failed = true;
        return nullptr;
    }
    // An empty block still gets an address of its own.
    const size_t n = count > 0 ? static_cast<size_t>(doubles) : 1;
    void* p = zeroed ? std::calloc(n, 8) : std::malloc(n * 8);
    if (p == nullptr) {
        failed = true;
        return nullptr;
    }
    block[blocks] = p;
    size[blocks] = doubles;
    ++blocks;
    held += doubles;
    peak = held > peak ? held : peak;
    return p;
}

double* FitMemory::take(int64_t count) { return static_cast<double*>(take_bytes(count, false)); }

double* FitMemory::take_zeroed(int64_t count) { return static_cast<double*>(take_bytes(count, true)); }

int64_t* FitMemory::take_indices(int64_t count, bool zeroed)
{
    return static_cast<int64_t*>(take_bytes(count, zeroed));
}

void FitMemory::release_to(int mark)
{
    // Frees the newest block first; failed and peak keep their values.
    while (blocks > mark) {
        --blocks;
        std::free(block[blocks]);
        held -= size[blocks];
    }
}
