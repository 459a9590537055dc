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
        // Every branch divides the same difference by h first, so the
        // quotient is formed once and the branches become selects: no
        // mispredictions when sites inside and outside the domain mix. The
        // selects run in reverse order of precedence (tmax, then below tmin,
        // then above tmax, then the floor). A NaN site fails all three
        // ordered comparisons and keeps the floor's marker.
        const double q = (t - tmin) / h;
        const int32_t k = floor_index(q);
        double ui = q - static_cast<double>(k);
        int32_t ki = k;
        if (t > tmax) {
            ui = q - m_d;
            ki = m;
        }
        if (tmin > t) {
            ui = q;
            ki = -1;
        }
        if (t == tmax) {
            ui = 1.0;
            ki = last;
        }
        u[i] = ui;
        index[i] = ki;
    }
}
