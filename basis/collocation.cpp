#include "basis/collocation.h"

#include "core/basis.h"
#include "core/isa.h"
#include "core/kernel_status.h"
#include "core/locate.h"
#include "core/parallel.h"
#include "core/scratch.h"

// The fill runs on the team in batches of consecutive sites. A first pass
// counts, per batch, the entries each column receives from it; one prefix
// pass over the columns turns these counts into each batch's first position
// inside each column; a second pass then has every batch write its entries
// through its own cursors. Batch b's entries of column c follow those of all
// earlier batches, so every column's rows still ascend and the matrix is,
// entry for entry, the one a fill in site order gives. The interval of a
// site is located again in the second pass instead of being kept: it costs
// less than storing and reading back 4 bytes per site.

namespace {

// Sites located and weighed together on the stack.
constexpr int32_t kBlock = 256;
static_assert(kSiteChunk % kBlock == 0, "chunks are whole blocks");

// Entries per column and batch aimed at: on random sites a batch then
// writes each column's piece as a run of 32 values (four cache lines) and
// 32 row indices, and a batch's output (64 bytes per site) stays within a
// core's second-level cache for up to a few thousand columns.
constexpr int64_t kRunEntries = 32;
// Batches wanted at least, so that the dynamic hand-out can balance the
// team, as far as the scratch bound (4 bytes per site) allows.
constexpr int64_t kMinBatches = 4 * kSiteThreads;
// Columns whose prefix is formed together: a batch's counts of these
// columns are one contiguous run of 512 bytes.
constexpr int32_t kPrefixColumns = 128;

int64_t round_up(int64_t x, int64_t step) { return (x + step - 1) / step * step; }

struct FillPass {
    LocateGrid grid;
    const double* sites;
    int32_t n;
    int32_t npts;
    int32_t batch;    // sites per batch
    int32_t batches;
    int32_t dt;
    double scale;
    uint32_t* counts;  // batches x npts, batch after batch
};

int32_t batch_end(const FillPass& f, int32_t b)
{
    const int64_t end = (static_cast<int64_t>(b) + 1) * f.batch;
    return end < f.n ? static_cast<int32_t>(end) : f.n;
}

// For the columns c0 ... c1 - 1: replaces each batch's count by the number
// of entries the earlier batches put into the column (its offset there) and
// leaves the column's total in colstart[c + 1]. Offsets fit 32 bits: a site
// gives a column at most one entry.
void offsets_of_columns(const FillPass& f, int32_t c0, int32_t c1, uint64_t* colstart)
{
    for (int32_t c = c0; c < c1; ++c) {
        colstart[c + 1] = 0;
    }
    for (int32_t b = 0; b < f.batches; ++b) {
        uint32_t* count = f.counts + static_cast<int64_t>(b) * f.npts;
        for (int32_t c = c0; c < c1; ++c) {
            const uint32_t mine = count[c];
            count[c] = static_cast<uint32_t>(colstart[c + 1]);
            colstart[c + 1] += mine;
        }
    }
}

}  // namespace

namespace {
#define QUVO_KERNEL_BODY "basis/collocation_body.h"
#include "core/isa_versions.h"

// The two passes of one instruction-set version.
struct FillVersion {
    bool (*count_all)(const FillPass& f, bool team);
    void (*fill_all)(const FillPass& f, bool team, const uint64_t* colstart, double* values,
                     uint64_t* rows);
};

FillVersion fill_version(int32_t isa)
{
#if QUVO_AVX2_VERSION
    if (kernel_isa_resolve(isa) == KERNEL_ISA_AVX2) {
        return FillVersion{isa_avx2::count_all, isa_avx2::fill_all};
    }
#endif
    (void)isa;
    return FillVersion{isa_default::count_all, isa_default::fill_all};
}

}  // namespace

int32_t collocation_batch_sites(int32_t n, int32_t npts)
{
    const int64_t sites = n > 0 ? n : 1;
    const int64_t cols = npts > 4 ? npts : 4;
    const int64_t runs = round_up(kRunEntries / 4 * cols, kBlock);
    // Scratch bound: batches x columns x 4 bytes within 4 bytes per site.
    const int64_t affordable = sites / cols > 1 ? sites / cols : 1;
    const int64_t wanted = kMinBatches < affordable ? kMinBatches : affordable;
    int64_t batches = (sites + runs - 1) / runs;
    batches = batches > wanted ? batches : wanted;
    int64_t batch = round_up((sites + batches - 1) / batches, kBlock);
    batch = batch < round_up(sites, kBlock) ? batch : round_up(sites, kBlock);
    // Whole blocks that a 32-bit count can hold, for calls near 2^31 sites.
    const int64_t most = INT32_MAX / kBlock * kBlock;
    return static_cast<int32_t>(batch < most ? batch : most);
}

int32_t assemble_collocation(const SplineParams& sp, const double* sites,
                             int32_t n, int32_t dt, double* values,
                             uint64_t* rows, uint64_t* colstart, int32_t isa)
{
    if (select_basis(dt) == nullptr) {
        return KERNEL_BAD_ORDER;
    }
    // A matrix of no rows is refused too: the record itself is wrong.
    if (!domain_is_valid(sp)) {
        return KERNEL_BAD_DOMAIN;
    }
    if (n <= 0) {
        for (int32_t c = 0; c < sp.npts; ++c) {
            colstart[c + 1] = colstart[c];
        }
        return KERNEL_OK;
    }
    if (sp.npts < 4) {
        return KERNEL_SITE_OUTSIDE;  // no interval at all
    }

    const LocateGrid grid = locate_grid(sp.tmin, sp.tmax, sp.npts);
    const int32_t batch = collocation_batch_sites(n, sp.npts);
    const int32_t batches = static_cast<int32_t>((static_cast<int64_t>(n) + batch - 1) / batch);
    uint32_t* counts = static_cast<uint32_t*>(
        scratch_alloc(static_cast<size_t>(batches) * static_cast<size_t>(sp.npts) * sizeof(uint32_t)));
    if (counts == nullptr) {
        return KERNEL_NO_MEMORY;
    }
    const FillPass f{grid, sites, n, sp.npts, batch, batches, dt, derivative_scale(grid.h, dt),
                     counts};
    const bool team = site_team_pays(n);

    const FillVersion version = fill_version(isa);

    // Every site is judged before anything is written, so a refused call
    // leaves the outputs as they were.
    if (!version.count_all(f, team)) {
        scratch_free(counts);
        return KERNEL_SITE_OUTSIDE;
    }

    const int32_t groups = (sp.npts + kPrefixColumns - 1) / kPrefixColumns;
    if (!team || groups <= 1) {
        for (int32_t g = 0; g < groups; ++g) {
            const int32_t c0 = g * kPrefixColumns;
            const int32_t c1 = sp.npts - c0 < kPrefixColumns ? sp.npts : c0 + kPrefixColumns;
            offsets_of_columns(f, c0, c1, colstart);
        }
    } else {
#pragma omp parallel for num_threads(kSiteThreads) schedule(dynamic, 1)
        for (int32_t g = 0; g < groups; ++g) {
            const int32_t c0 = g * kPrefixColumns;
            const int32_t c1 = sp.npts - c0 < kPrefixColumns ? sp.npts : c0 + kPrefixColumns;
            offsets_of_columns(f, c0, c1, colstart);
        }
    }
    for (int32_t c = 0; c < sp.npts; ++c) {
        colstart[c + 1] += colstart[c];
    }

    version.fill_all(f, team, colstart, values, rows);

    scratch_free(counts);
    return KERNEL_OK;
}
