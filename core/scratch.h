// Per-call scratch from the C heap. Large blocks are aligned to huge pages
// and advised as such: a call's scratch is fresh memory every time, and on
// 4 KiB pages the faults on first touch and the unmapping cost about as much
// as the per-site work itself.
#pragma once

#include <cstddef>

// A block of at least bytes bytes (at least one), or nullptr.
void* scratch_alloc(size_t bytes);
void scratch_free(void* block);
