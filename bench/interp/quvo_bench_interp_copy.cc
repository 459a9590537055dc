// c = quvo_bench_interp_copy(y): a copy of y made the way the native host
// layer makes a module's output (a block from std::allocator, advised for
// huge pages from 2 MiB, written by 4 threads, adopted by Octave without a
// copy): the floor under any native function that reads y once and writes
// a result of its size, "a native copy of the data".
#include <octave/oct.h>

#include <sys/mman.h>

#include <cstdint>
#include <memory>

#include "core/parallel.h"

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

double* fresh_block(octave_idx_type n)
{
    double* block = std::allocator<double>().allocate(static_cast<size_t>(n > 0 ? n : 1));
    const size_t bytes = static_cast<size_t>(n) * sizeof(double);
    const uintptr_t start = reinterpret_cast<uintptr_t>(block);
    const uintptr_t first = (start + kHugePage - 1) / kHugePage * kHugePage;
    const uintptr_t last = (start + bytes) / kHugePage * kHugePage;
    if (bytes >= kHugePage && last > first) {
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
    return block;
}

}  // namespace

DEFUN_DLD(quvo_bench_interp_copy, args, ,
          "quvo_bench_interp_copy(y): a copy of y made as the native host layer makes outputs.")
{
    if (args.length() != 1 || !args(0).is_double_type() || args(0).iscomplex()) {
        error("quvo_bench_interp_copy: one real double array is required");
    }
    const NDArray y = args(0).array_value();
    const octave_idx_type n = y.numel();
    const double* from = y.data();
    double* to = fresh_block(n);
    if (site_team_pays(n)) {
#pragma omp parallel for num_threads(kSiteThreads) schedule(static)
        for (octave_idx_type i = 0; i < n; ++i) {
            to[i] = from[i];
        }
    } else {
        for (octave_idx_type i = 0; i < n; ++i) {
            to[i] = from[i];
        }
    }
    return octave_value(NDArray(Array<double>(to, y.dims())));
}
