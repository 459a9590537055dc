#include "localize/localize_sites.h"

#include <cmath>

#include "core/parallel.h"
#include "core/spline_params.h"

void localize_sites(double tmin, double tmax, int32_t npts, const double* sites,
                    int32_t n, double* u)
{
    const double h = knot_spacing(tmin, tmax, npts);
    const double m_d = static_cast<double>(interval_count(npts));

    // The team is started on every call, even for no sites.
#pragma omp parallel for num_threads(kSiteThreads) schedule(dynamic, kSiteChunk)
    for (int32_t i = 0; i < n; ++i) {
        const double x = sites[i];
        if (x == tmax) {
            u[i] = 1.0;
        } else if (x < tmin) {
            u[i] = (x - tmin) / h;
        } else if (x > tmax) {
            u[i] = (x - tmin) / h - m_d;
        } else {
            const double q = (x - tmin) / h;
            u[i] = q - std::floor(q);
        }
    }
}
