// The locator's per-site loop, compiled once per instruction-set version
// through core/isa_versions.h. No include guard on purpose.

void locate_all(const LocateGrid g, const double* sites, int32_t n, double* u, int32_t* index)
{
    if (!site_team_pays(n)) {
        for (int32_t i = 0; i < n; ++i) {
            locate_one(g, sites[i], u[i], index[i]);
        }
        return;
    }
#pragma omp parallel for num_threads(kSiteThreads) schedule(dynamic, kSiteChunk)
    for (int32_t i = 0; i < n; ++i) {
        locate_one(g, sites[i], u[i], index[i]);
    }
}
