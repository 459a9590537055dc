#include "basis/collocation.h"

#include "core/basis.h"
#include "core/kernel_status.h"
#include "core/locate.h"
#include "core/scratch.h"

namespace {

// Sites whose weights are formed together in the fill pass.
constexpr int32_t kFillBlock = 256;

struct Scratch {
    double* u;
    int32_t* index;
    uint64_t* count;   // entries per column, zero-filled
    uint64_t* cursor;  // next free position of each column
};

void release(Scratch& s)
{
    scratch_free(s.u);
    scratch_free(s.index);
    scratch_free(s.count);
    scratch_free(s.cursor);
}

// All four blocks or none, the counts zero-filled.
bool acquire(Scratch& s, int32_t n, int32_t npts)
{
    const size_t sites = n > 0 ? static_cast<size_t>(n) : 0;
    const size_t cols = npts > 0 ? static_cast<size_t>(npts) : 0;
    s.u = static_cast<double*>(scratch_alloc(sites * sizeof(double)));
    s.index = static_cast<int32_t*>(scratch_alloc(sites * sizeof(int32_t)));
    s.count = static_cast<uint64_t*>(scratch_alloc(cols * sizeof(uint64_t)));
    s.cursor = static_cast<uint64_t*>(scratch_alloc(cols * sizeof(uint64_t)));
    if (s.u && s.index && s.count && s.cursor) {
        for (size_t c = 0; c < cols; ++c) {
            s.count[c] = 0;
        }
        return true;
    }
    release(s);
    return false;
}

}  // namespace

int32_t assemble_collocation(const SplineParams& sp, const double* sites,
                             int32_t n, int32_t dt, double* values,
                             uint64_t* rows, uint64_t* colstart)
{
    if (select_basis(dt) == nullptr) {
        return KERNEL_BAD_ORDER;
    }
    Scratch s{};
    if (!acquire(s, n, sp.npts)) {
        return KERNEL_NO_MEMORY;
    }
    const double scale = derivative_scale(knot_spacing(sp), dt);

    locate_sites(sp.tmin, sp.tmax, sp.npts, sites, n, s.u, s.index);

    // Counting pass: every site is judged by its index before anything is
    // written, so a refused call leaves the outputs as they were.
    const int32_t last = sp.npts - 4;
    for (int32_t j = 0; j < n; ++j) {
        const int32_t k = s.index[j];
        if (k < 0 || k > last) {
            release(s);
            return KERNEL_SITE_OUTSIDE;
        }
        s.count[k] += 1;
        s.count[k + 1] += 1;
        s.count[k + 2] += 1;
        s.count[k + 3] += 1;
    }

    for (int32_t c = 0; c < sp.npts; ++c) {
        colstart[c + 1] = colstart[c] + s.count[c];
        s.cursor[c] = colstart[c];
    }

    // Fill pass in site order: each column's rows come out ascending through
    // its own cursor, which is what compressed-column storage requires. The
    // weights are formed a block of sites at a time, in a loop that
    // vectorizes.
    BasisWeights bw[kFillBlock];
    for (int32_t j0 = 0; j0 < n; j0 += kFillBlock) {
        const int32_t count = n - j0 < kFillBlock ? n - j0 : kFillBlock;
        basis_block(dt, s.u + j0, count, bw);
        for (int32_t b = 0; b < count; ++b) {
            const int32_t j = j0 + b;
            const int32_t k = s.index[j];
            for (int32_t i = 0; i < 4; ++i) {
                const uint64_t p = s.cursor[k + i]++;
                values[p] = scale * bw[b].w[i];
                rows[p] = static_cast<uint64_t>(j);
            }
        }
    }

    release(s);
    return KERNEL_OK;
}
