#include "grid/grid_basis.h"

#include "core/basis.h"
#include "core/isa.h"
#include "core/kernel_status.h"
#include "core/locate.h"
#include "core/parallel.h"
#include "core/scratch.h"

// The fill runs on the team in batches of consecutive points, as the 1-D
// assembly does (basis/collocation.cpp): a counting pass gives each batch's
// entries per column, a prefix over the columns each batch's first
// position inside each column, and a second pass has every batch write its
// entries through its own cursors, so that every column's rows ascend and
// the matrix is the one a fill in point order gives.

namespace {

constexpr int32_t kBlock = 128;
static_assert(kSiteChunk % kBlock == 0, "chunks are whole blocks");
// Entries per column and batch aimed at, and batches wanted at least.
constexpr int64_t kRunEntries = 32;
constexpr int64_t kMinBatches = 4 * kSiteThreads;
// Columns whose prefix is formed together.
constexpr int64_t kPrefixColumns = 128;
constexpr int32_t kMaxEntries = 256;  // 4^4

int64_t round_up(int64_t x, int64_t step) { return (x + step - 1) / step * step; }

struct FillPass {
    int32_t dims;
    LocateGrid axis[kGridMaxDims];
    RealData points;
    int32_t m;
    int64_t columns;
    int32_t entries;               // 4^d
    int64_t offset[kMaxEntries];   // column of entry r from the point's first column
    int64_t cstride[kGridMaxDims]; // columns per control point along axis j
    int32_t batch;
    int32_t batches;
    uint32_t* counts;              // batches x columns
};

int32_t batch_end(const FillPass& f, int32_t b)
{
    const int64_t end = (static_cast<int64_t>(b) + 1) * f.batch;
    return end < f.m ? static_cast<int32_t>(end) : f.m;
}

void offsets_of_columns(const FillPass& f, int64_t c0, int64_t c1, uint64_t* colstart)
{
    for (int64_t c = c0; c < c1; ++c) {
        colstart[c + 1] = 0;
    }
    for (int32_t b = 0; b < f.batches; ++b) {
        uint32_t* count = f.counts + static_cast<int64_t>(b) * f.columns;
        for (int64_t c = c0; c < c1; ++c) {
            const uint32_t mine = count[c];
            count[c] = static_cast<uint32_t>(colstart[c + 1]);
            colstart[c + 1] += mine;
        }
    }
}

}  // namespace

namespace {
#define QUVO_KERNEL_BODY "grid/grid_basis_body.h"
#include "core/isa_versions.h"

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

int32_t grid_basis_batch_points(int32_t m, int64_t columns, int32_t entries_per_point)
{
    const int64_t points = m > 0 ? m : 1;
    const int64_t cols = columns > 4 ? columns : 4;
    // A batch gives a column about batch * entries / columns entries.
    const int64_t runs = round_up(kRunEntries * cols / entries_per_point + 1, kBlock);
    // Scratch bound: batches x columns x 4 bytes within 4 bytes per point.
    const int64_t affordable = points / cols > 1 ? points / cols : 1;
    const int64_t wanted = kMinBatches < affordable ? kMinBatches : affordable;
    int64_t batches = (points + runs - 1) / runs;
    batches = batches > wanted ? batches : wanted;
    int64_t batch = round_up((points + batches - 1) / batches, kBlock);
    batch = batch < round_up(points, kBlock) ? batch : round_up(points, kBlock);
    const int64_t most = INT32_MAX / kBlock * kBlock;
    return static_cast<int32_t>(batch < most ? batch : most);
}

int32_t grid_assemble_basis(const GridParams& g, RealData points, int32_t m, double* values,
                            uint64_t* rows, uint64_t* colstart, int32_t isa)
{
    // A matrix of no rows is refused too: the record itself is wrong.
    if (!grid_bounds_valid(g)) {
        return KERNEL_BAD_DOMAIN;
    }
    const int64_t columns = grid_ctrl_count(g);
    if (m <= 0) {
        for (int64_t c = 0; c < columns; ++c) {
            colstart[c + 1] = colstart[c];
        }
        return KERNEL_OK;
    }
    if (!grid_has_domain(g)) {
        return KERNEL_SITE_OUTSIDE;
    }

    FillPass f{};
    f.dims = g.dims;
    f.points = points;
    f.m = m;
    f.columns = columns;
    int64_t step = 1;
    for (int32_t j = 0; j < g.dims; ++j) {
        f.axis[j] = locate_grid(g.tmin[j], g.tmax[j], g.npts[j]);
        f.cstride[j] = step;
        step *= g.npts[j];
    }
    f.entries = 1;
    for (int32_t j = 0; j < g.dims; ++j) {
        f.entries *= 4;
    }
    // Entry r = p1 + 4 p2 + 16 p3 + 64 p4: the point's control points in
    // column-major order.
    for (int32_t r = 0; r < f.entries; ++r) {
        int64_t offset = 0;
        int32_t rest = r;
        for (int32_t j = 0; j < g.dims; ++j) {
            offset += static_cast<int64_t>(rest % 4) * f.cstride[j];
            rest /= 4;
        }
        f.offset[r] = offset;
    }
    f.batch = grid_basis_batch_points(m, columns, f.entries);
    f.batches = static_cast<int32_t>((static_cast<int64_t>(m) + f.batch - 1) / f.batch);
    f.counts = static_cast<uint32_t*>(
        scratch_alloc(static_cast<size_t>(f.batches) * static_cast<size_t>(columns) * sizeof(uint32_t)));
    if (f.counts == nullptr) {
        return KERNEL_NO_MEMORY;
    }
    const bool team = site_team_pays(m);
    const FillVersion version = fill_version(isa);

    // Every point is judged before anything is written.
    if (!version.count_all(f, team)) {
        scratch_free(f.counts);
        return KERNEL_SITE_OUTSIDE;
    }

    const int64_t groups = (columns + kPrefixColumns - 1) / kPrefixColumns;
    if (!team || groups <= 1) {
        for (int64_t gr = 0; gr < groups; ++gr) {
            const int64_t c0 = gr * kPrefixColumns;
            const int64_t c1 = columns - c0 < kPrefixColumns ? columns : c0 + kPrefixColumns;
            offsets_of_columns(f, c0, c1, colstart);
        }
    } else {
#pragma omp parallel for num_threads(kSiteThreads) schedule(dynamic, 1)
        for (int64_t gr = 0; gr < groups; ++gr) {
            const int64_t c0 = gr * kPrefixColumns;
            const int64_t c1 = columns - c0 < kPrefixColumns ? columns : c0 + kPrefixColumns;
            offsets_of_columns(f, c0, c1, colstart);
        }
    }
    for (int64_t c = 0; c < columns; ++c) {
        colstart[c + 1] += colstart[c];
    }

    version.fill_all(f, team, colstart, values, rows);

    scratch_free(f.counts);
    return KERNEL_OK;
}
