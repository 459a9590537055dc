// The localizer's per-site loop, compiled once per instruction-set version
// through core/isa_versions.h. No include guard on purpose.

void localize_all(const LocateGrid g, const double* sites, int32_t n, double* u)
{
#pragma omp parallel for num_threads(kSiteThreads) schedule(dynamic, kSiteChunk) \
    if (site_team_pays(n))
    for (int32_t i = 0; i < n; ++i) {
        const double x = sites[i];
        // As in locate_one: one quotient for every branch, and the branches
        // as selects in reverse order of precedence. No integer step here:
        // u is q - floor(q) in double.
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
        u[i] = ui;
    }
}
