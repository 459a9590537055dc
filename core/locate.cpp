#include "core/locate.h"

#include "core/parallel.h"
#include "core/spline_params.h"

LocateGrid locate_grid(double tmin, double tmax, int32_t npts)
{
    const int32_t m = interval_count(npts);
    return LocateGrid{tmin, tmax, knot_spacing(tmin, tmax, npts), static_cast<double>(m), m,
                      npts - 4, static_cast<double>(npts - 4)};
}

void locate_sites(double tmin, double tmax, int32_t npts, const double* sites,
                  int32_t n, double* u, int32_t* index)
{
    const LocateGrid g = locate_grid(tmin, tmax, npts);

#pragma omp parallel for num_threads(kSiteThreads) schedule(dynamic, kSiteChunk) \
    if (site_team_pays(n))
    for (int32_t i = 0; i < n; ++i) {
        locate_one(g, sites[i], u[i], index[i]);
    }
}
