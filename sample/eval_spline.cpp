#include "sample/eval_spline.h"

#include <cmath>

#include "core/basis.h"
#include "core/kernel_status.h"
#include "core/locate.h"
#include "core/parallel.h"
#include "core/scratch.h"

namespace {

struct EvalPass {
    const double* ctrlpts;
    const double* sites;
    const double* u;
    const int32_t* index;
    int32_t n;
    int64_t valdim;
    int32_t last;  // last interval, npts - 4; below 0 when there is none
    double tmax;
    double scale;
    int32_t dt;
};

// Sites are handed out in blocks small enough for the block's weights to
// stay in the first-level cache; per block the weights are formed in one
// vectorizable loop and then applied.
constexpr int32_t kBlock = 256;
static_assert(kSiteChunk % kBlock == 0, "chunks are whole blocks");

// The weighted sums of the sites i0 ... i0 + count - 1. V is valdim when it
// is known at compile time (the common 1 to 3, whose inner loops then
// unroll) and 0 otherwise; the arithmetic of every element is the same.
template <int V>
void weigh_block(const EvalPass& e, int32_t i0, int32_t count, double* values)
{
    const int64_t valdim = V > 0 ? V : e.valdim;
    int32_t k[kBlock];
    double u[kBlock] = {};  // zeroed only to keep the compiler from warning
    BasisWeights bw[kBlock];

    for (int32_t j = 0; j < count; ++j) {
        const int32_t i = i0 + j;
        k[j] = e.index[i];
        u[j] = e.u[i];
        if (k[j] == e.last + 1 && e.last >= 0 && !(e.sites[i] > e.tmax)) {
            // The quotient of a site just below tmax rounded up to the
            // interval count: it belongs to the end of the last interval.
            k[j] = e.last;
            u[j] = 1.0;
        }
    }
    basis_block(e.dt, u, count, bw);

    for (int32_t j = 0; j < count; ++j) {
        double* out = values + static_cast<int64_t>(i0 + j) * valdim;
        if (k[j] < 0 || k[j] > e.last) {
            // No control points exist for this site; never read past ctrlpts.
            for (int64_t d = 0; d < valdim; ++d) {
                out[d] = NAN;
            }
            continue;
        }
        const double* p0 = e.ctrlpts + static_cast<int64_t>(k[j]) * valdim;
        const double* p1 = p0 + valdim;
        const double* p2 = p1 + valdim;
        const double* p3 = p2 + valdim;
        const BasisWeights& w = bw[j];
        for (int64_t d = 0; d < valdim; ++d) {
            // Start at +0.0 and add the products in order j = 0 ... 3; the
            // scale multiplies the finished sum once.
            double acc = 0.0;
            acc = acc + w.w[0] * p0[d];
            acc = acc + w.w[1] * p1[d];
            acc = acc + w.w[2] * p2[d];
            acc = acc + w.w[3] * p3[d];
            out[d] = acc * e.scale;
        }
    }
}

template <int V>
void weigh_sites(const EvalPass& e, double* values)
{
    const int32_t blocks = e.n / kBlock + (e.n % kBlock != 0 ? 1 : 0);

#pragma omp parallel for num_threads(kSiteThreads) schedule(dynamic, kSiteChunk / kBlock)
    for (int32_t b = 0; b < blocks; ++b) {
        const int32_t i0 = b * kBlock;
        const int32_t count = e.n - i0 < kBlock ? e.n - i0 : kBlock;
        weigh_block<V>(e, i0, count, values);
    }
}

}  // namespace

int32_t eval_spline(const SplineParams& sp, const double* ctrlpts,
                    const double* sites, int32_t n, double* values, int32_t dt)
{
    if (select_basis(dt) == nullptr) {
        return KERNEL_BAD_ORDER;
    }
    if (n <= 0) {
        return KERNEL_OK;
    }
    // Byte counts in 64 bits: 8n alone overflows 32 bits past 2^28 sites.
    const size_t count = static_cast<size_t>(n);
    double* u = static_cast<double*>(scratch_alloc(count * sizeof(double)));
    int32_t* index = static_cast<int32_t*>(scratch_alloc(count * sizeof(int32_t)));
    if (u == nullptr || index == nullptr) {
        scratch_free(u);
        scratch_free(index);
        return KERNEL_NO_MEMORY;
    }

    locate_sites(sp.tmin, sp.tmax, sp.npts, sites, n, u, index);

    const EvalPass pass{ctrlpts, sites, u, index, n, sp.valdim, sp.npts - 4, sp.tmax,
                        derivative_scale(knot_spacing(sp), dt), dt};
    switch (sp.valdim) {
    case 1: weigh_sites<1>(pass, values); break;
    case 2: weigh_sites<2>(pass, values); break;
    case 3: weigh_sites<3>(pass, values); break;
    default: weigh_sites<0>(pass, values); break;
    }

    scratch_free(u);
    scratch_free(index);
    return KERNEL_OK;
}
