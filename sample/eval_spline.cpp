#include "sample/eval_spline.h"

#include <cmath>
#include <cstdlib>

#include "core/basis.h"
#include "core/kernel_status.h"
#include "core/locate.h"
#include "core/parallel.h"

int32_t eval_spline(const SplineParams& sp, const double* ctrlpts,
                    const double* sites, int32_t n, double* values, int32_t dt)
{
    const BasisRoutine basis = select_basis(dt);
    if (basis == nullptr) {
        return KERNEL_BAD_ORDER;
    }
    if (n <= 0) {
        return KERNEL_OK;
    }
    // Byte counts in 64 bits: 8n alone overflows 32 bits past 2^28 sites.
    const size_t count = static_cast<size_t>(n);
    double* u = static_cast<double*>(std::malloc(count * sizeof(double)));
    int32_t* index = static_cast<int32_t*>(std::malloc(count * sizeof(int32_t)));
    if (u == nullptr || index == nullptr) {
        std::free(u);
        std::free(index);
        return KERNEL_NO_MEMORY;
    }

    locate_sites(sp.tmin, sp.tmax, sp.npts, sites, n, u, index);

    const double s = derivative_scale(knot_spacing(sp), dt);
    const int64_t valdim = sp.valdim;
    const int32_t last = sp.npts - 4;  // -1 or below: no interval at all
    const double tmax = sp.tmax;

#pragma omp parallel for num_threads(kSiteThreads) schedule(dynamic, kSiteChunk)
    for (int32_t i = 0; i < n; ++i) {
        double* out = values + static_cast<int64_t>(i) * valdim;
        int32_t k = index[i];
        double ui = u[i];
        if (k == last + 1 && last >= 0 && !(sites[i] > tmax)) {
            // The quotient of a site just below tmax rounded up to the
            // interval count: it belongs to the end of the last interval.
            k = last;
            ui = 1.0;
        }
        if (k < 0 || k > last) {
            // No control points exist for this site; never read past ctrlpts.
            for (int64_t d = 0; d < valdim; ++d) {
                out[d] = NAN;
            }
            continue;
        }
        BasisWeights bw;
        basis(ui, bw);
        const double* p0 = ctrlpts + static_cast<int64_t>(k) * valdim;
        const double* p1 = p0 + valdim;
        const double* p2 = p1 + valdim;
        const double* p3 = p2 + valdim;
        for (int64_t d = 0; d < valdim; ++d) {
            // Start at +0.0 and add the products in order j = 0 ... 3; the
            // scale multiplies the finished sum once.
            double acc = 0.0;
            acc = acc + bw.w[0] * p0[d];
            acc = acc + bw.w[1] * p1[d];
            acc = acc + bw.w[2] * p2[d];
            acc = acc + bw.w[3] * p3[d];
            out[d] = acc * s;
        }
    }

    std::free(u);
    std::free(index);
    return KERNEL_OK;
}
