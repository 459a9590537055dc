#include "core/locate.h"

#include "core/parallel.h"
#include "core/spline_params.h"

void locate_sites(double tmin, double tmax, int32_t npts, const double* sites,
                  int32_t n, double* u, int32_t* index)
{
    const int32_t m = interval_count(npts);
    const double h = knot_spacing(tmin, tmax, npts);
    const double m_d = static_cast<double>(m);
    const int32_t last = npts - 4;

#pragma omp parallel for num_threads(kSiteThreads) schedule(dynamic, kSiteChunk)
    for (int32_t i = 0; i < n; ++i) {
        const double t = sites[i];
        // Ordered comparisons, tested in this order: a NaN site fails all
        // three and falls through to the floor, which marks it.
        if (t == tmax) {
            u[i] = 1.0;
            index[i] = last;
        } else if (tmin > t) {
            u[i] = (t - tmin) / h;
            index[i] = -1;
        } else if (t > tmax) {
            // Divide first, then step back by the interval count.
            u[i] = (t - tmin) / h - m_d;
            index[i] = m;
        } else {
            const double q = (t - tmin) / h;
            const int32_t k = floor_index(q);
            index[i] = k;
            u[i] = q - static_cast<double>(k);
        }
    }
}
