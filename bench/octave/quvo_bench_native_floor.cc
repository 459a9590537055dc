// quvo_bench_native_floor(kind, ...): outputs of the classes and sizes that
// a real call returns, made the way the native host layer makes them: the
// blocks from std::allocator, blocks of 2 MiB and more advised for huge
// pages, first written by 4 threads (by the calling thread alone up to one
// chunk of sites, as the kernels do), then adopted by Octave without a copy.
// The time of a call is the floor under any native module returning them.
//
//   y = quvo_bench_native_floor("matrix", m, n)         m x n double
//   [y1, ..., yk] = quvo_bench_native_floor("like", t)  k double arrays shaped like t
//   [u, k] = quvo_bench_native_floor("localize", t)     double, then int32, shaped like t
//   s = quvo_bench_native_floor("sparse", m, n, nz)     m x n sparse with nz entries
#include <octave/oct.h>

#include <sys/mman.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/parallel.h"

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

template <class T>
T* fresh_block(octave_idx_type n)
{
    T* block = std::allocator<T>().allocate(static_cast<size_t>(n));
    const size_t bytes = static_cast<size_t>(n) * sizeof(T);
    const uintptr_t start = reinterpret_cast<uintptr_t>(block);
    const uintptr_t first = (start + kHugePage - 1) / kHugePage * kHugePage;
    const uintptr_t last = (start + bytes) / kHugePage * kHugePage;
    if (bytes >= kHugePage && last > first) {
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
    return block;
}

template <class T>
void fill(T* block, octave_idx_type n, T value)
{
    if (!site_team_pays(n)) {
        for (octave_idx_type i = 0; i < n; ++i) {
            block[i] = value;
        }
        return;
    }
#pragma omp parallel for num_threads(kSiteThreads) schedule(static)
    for (octave_idx_type i = 0; i < n; ++i) {
        block[i] = value;
    }
}

template <class T, class A>
octave_value filled_like(const dim_vector& dims, T value)
{
    const octave_idx_type n = dims.safe_numel();
    T* block = fresh_block<T>(n);
    fill(block, n, value);
    return octave_value(A(Array<T>(block, dims)));
}

octave_idx_type read_size(const octave_value& v)
{
    const double x = v.double_value();
    if (!(x >= 0 && x <= 2147483647.0)) {
        error("quvo_bench_native_floor: sizes must be in 0 ... 2147483647");
    }
    return static_cast<octave_idx_type>(x);
}

}  // namespace

DEFUN_DLD(quvo_bench_native_floor, args, nargout,
          "quvo_bench_native_floor(kind, ...): outputs made as the native host layer makes them.")
{
    if (args.length() < 2 || !args(0).is_string()) {
        error("Usage: quvo_bench_native_floor(kind, ...).");
    }
    const std::string kind = args(0).string_value();
    const int outputs = nargout > 1 ? nargout : 1;
    octave_value_list result(outputs);
    if (kind == "matrix" && args.length() == 3) {
        result(0) = filled_like<double, NDArray>(dim_vector(read_size(args(1)), read_size(args(2))), 0.5);
    } else if (kind == "like" || kind == "localize") {
        const dim_vector dims = args(1).dims();
        for (int d = 0; d < outputs; ++d) {
            if (kind == "localize" && d == 1) {
                result(d) = filled_like<octave_int32, int32NDArray>(dims, octave_int32(1));
            } else {
                result(d) = filled_like<double, NDArray>(dims, 0.5);
            }
        }
    } else if (kind == "sparse" && args.length() == 4) {
        const octave_idx_type m = read_size(args(1));
        const octave_idx_type n = read_size(args(2));
        const octave_idx_type nz = read_size(args(3));
        if (n == 0 || (nz + n - 1) / n > m) {
            error("quvo_bench_native_floor: the entries do not fit into the matrix");
        }
        const octave_idx_type capacity = nz > 0 ? nz : 1;
        double* data = fresh_block<double>(capacity);
        octave_idx_type* ridx = fresh_block<octave_idx_type>(capacity);
        octave_idx_type* cidx = fresh_block<octave_idx_type>(n + 1);
        // Entries spread evenly over the columns, rows 0, 1, ... in each.
        const octave_idx_type per_column = nz / n;
        const octave_idx_type rest = nz % n;
        for (octave_idx_type c = 0; c <= n; ++c) {
            cidx[c] = per_column * c + rest * c / n;
        }
#pragma omp parallel for num_threads(kSiteThreads) schedule(static) if (site_team_pays(nz / 4))
        for (octave_idx_type c = 0; c < n; ++c) {
            for (octave_idx_type e = cidx[c]; e < cidx[c + 1]; ++e) {
                ridx[e] = e - cidx[c];
                data[e] = 0.5;
            }
        }
        for (octave_idx_type e = nz; e < capacity; ++e) {
            ridx[e] = 0;
            data[e] = 0;
        }
        result(0) = octave_value(
            SparseMatrix(Sparse<double>(dim_vector(m, n), capacity, data, ridx, cidx)));
    } else {
        error("quvo_bench_native_floor: unknown kind or wrong number of inputs");
    }
    return result;
}
