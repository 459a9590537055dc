// Per-call scratch from the C heap. Large blocks are aligned to huge pages
// and advised as such: a call's scratch is fresh memory every time, and on
// 4 KiB pages the faults on first touch and the unmapping cost about as much
// as the per-site work itself.
#pragma once

#include <cstddef>

// A block of at least bytes bytes (at least one), or nullptr.
void* scratch_alloc(size_t bytes);
void scratch_free(void* block);

// Most bytes of scratch held at once since the last reset, over all calls
// of this copy of the core (the kernel benchmark reports it per kernel).
size_t scratch_peak_bytes();
void scratch_reset_peak();
