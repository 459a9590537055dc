// The localizer's per-site loop, compiled once per instruction-set version
// through core/isa_versions.h. No include guard on purpose.

// As in locate_one: one quotient for every branch, and the branches as
// selects in reverse order of precedence. No integer step here: u is
// q - floor(q) in double.
inline double local_parameter(const LocateGrid& g, double x)
{
    const double q = (x - g.tmin) / g.h;
    double ui = q - floor_exact(q);
    if (x > g.tmax) {
        ui = q - g.m_d;
    }
    if (x < g.tmin) {
        ui = q;
    }
    if (x == g.tmax) {
        ui = 1.0;
    }
    return ui;
}

void localize_all(const LocateGrid g, const double* sites, int32_t n, double* u)
{
    if (!site_team_pays(n)) {
        for (int32_t i = 0; i < n; ++i) {
            u[i] = local_parameter(g, sites[i]);
        }
        return;
    }
#pragma omp parallel for num_threads(kSiteThreads) schedule(dynamic, kSiteChunk)
    for (int32_t i = 0; i < n; ++i) {
        u[i] = local_parameter(g, sites[i]);
    }
}
