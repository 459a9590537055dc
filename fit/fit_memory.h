// The one owner of a fit's scratch memory. Every block a fit works in is
// taken from it, and every block goes back when the owner goes, whichever
// way the fit ends. The owner counts what it holds against a budget, the
// doubles the caller's memory check allowed for: a fit never holds more
// than was checked. A take beyond the budget, or an allocation the system
// refuses, gives null and marks the owner failed, which the fit reports as
// FIT_NO_MEMORY ("Not enough memory for this call.").
#pragma once

#include <cstdint>

struct FitMemory {
    // budget in doubles (an int64 counts as one); infinite for no limit.
    explicit FitMemory(double budget);
    ~FitMemory();
    FitMemory(const FitMemory&) = delete;
    FitMemory& operator=(const FitMemory&) = delete;

    // count doubles, unset or zeroed; count int64 indices, unset or zeroed.
    double* take(int64_t count);
    double* take_zeroed(int64_t count);
    int64_t* take_indices(int64_t count, bool zeroed = false);

    // Blocks are given back in the reverse order of their takes: release_to
    // gives back every block taken since mark() returned its value.
    int mark() const { return blocks; }
    void release_to(int mark);

    bool failed = false;
    double budget;
    double held = 0.0;  // doubles held now
    double peak = 0.0;  // most doubles held at once

private:
    void* take_bytes(int64_t count, bool zeroed);

    static constexpr int kMaxBlocks = 40;
    void* block[kMaxBlocks];
    double size[kMaxBlocks];
    int blocks = 0;
};
