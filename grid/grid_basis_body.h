// The grid collocation fill's per-point passes, compiled once per
// instruction-set version through core/isa_versions.h. No include guard on
// purpose.

#include "grid/grid_points.h"

// The 4^d weights of point i in column-major order of its control points,
// each the product of the per-axis weights in axis order.
inline void point_weights(int32_t dims, const BasisWeights (*w)[kBlock], int32_t i, double* W)
{
    for (int32_t a = 0; a < 4; ++a) {
        W[a] = w[0][i].w[a];
    }
    // n is the number of weights formed so far: 4 after axis 0, then 16, 64 and 256, so W needs
    // room for 4^dims values. With two axes, W[6] ends as the weight 2 of axis 0 times the weight
    // 1 of axis 1.
    int32_t n = 4;
    for (int32_t j = 1; j < dims; ++j) {
        // Highest block first: block 0 is formed in place last.
        for (int32_t t = 3; t >= 0; --t) {
            const double wj = w[j][i].w[t];
            for (int32_t r = 0; r < n; ++r) {
                W[r + n * t] = W[r] * wj;
            }
        }
        n *= 4;
    }
}

// Column of the first control point that point i touches; the entries' columns follow by adding
// f.offset. The indices must already be known to lie in the domain, as nothing is checked here.
// With strides 1 and 10, intervals (2, 3) give column 32.
inline int64_t first_column(const FillPass& f, const int32_t (*k)[kBlock], int32_t i)
{
    int64_t c = 0;
    for (int32_t j = 0; j < f.dims; ++j) {
        c += static_cast<int64_t>(k[j][i]) * f.cstride[j];
    }
    return c;
}

// Counts batch b's entries per column; false if one of its points lies
// outside the domain.
bool count_batch(const FillPass& f, int32_t b)
{
    // Each batch has its own run of f.columns counters, so batches can be counted in parallel
    // without locking.
    uint32_t* count = f.counts + static_cast<int64_t>(b) * f.columns;
    for (int64_t c = 0; c < f.columns; ++c) {
        count[c] = 0;
    }
    int32_t k[kGridMaxDims][kBlock];
    double u[kGridMaxDims][kBlock];
    const int32_t end = batch_end(f, b);
    for (int64_t i0 = static_cast<int64_t>(b) * f.batch; i0 < end; i0 += kBlock) {
        const int32_t len = static_cast<int32_t>(end - i0 < kBlock ? end - i0 : kBlock);
        locate_points<kBlock>(f.axis, f.dims, f.points, i0, len, false, k, u);
        for (int32_t i = 0; i < len; ++i) {
            if (!point_inside<kBlock>(f.axis, f.dims, k, i)) {
                // The batch's counts are incomplete from here on and must not be used.
                return false;
            }
            uint32_t* at = count + first_column(f, k, i);
            for (int32_t r = 0; r < f.entries; ++r) {
                at[f.offset[r]] += 1;
            }
        }
    }
    return true;
}

// Writes batch b's entries into the slots that the counts reserved. There is no domain check, so
// count_batch must have accepted the batch first.
void fill_batch(const FillPass& f, int32_t b, const uint64_t* colstart, double* values,
                uint64_t* rows)
{
    // The counters' storage now serves as write positions: on entry cursor[c] must hold the offset
    // within column c of this batch's first entry. The loop advances it, so a second call would
    // not start at the same slots.
    uint32_t* cursor = f.counts + static_cast<int64_t>(b) * f.columns;
    int32_t k[kGridMaxDims][kBlock];
    double u[kGridMaxDims][kBlock];
    BasisWeights w[kGridMaxDims][kBlock];
    double W[kMaxEntries];
    const int32_t end = batch_end(f, b);
    for (int64_t i0 = static_cast<int64_t>(b) * f.batch; i0 < end; i0 += kBlock) {
        const int32_t len = static_cast<int32_t>(end - i0 < kBlock ? end - i0 : kBlock);
        // Must locate exactly as count_batch does, or entries would land in columns that were
        // counted differently.
        locate_points<kBlock>(f.axis, f.dims, f.points, i0, len, false, k, u);
        for (int32_t j = 0; j < f.dims; ++j) {
            weigh_axis(0, u[j], len, w[j]);
        }
        for (int32_t i = 0; i < len; ++i) {
            const uint64_t row = static_cast<uint64_t>(i0 + i);
            const int64_t c0 = first_column(f, k, i);
            point_weights(f.dims, w, i, W);
            for (int32_t r = 0; r < f.entries; ++r) {
                const int64_t c = c0 + f.offset[r];
                // Points are taken in ascending order, so the row numbers a batch writes to a
                // column never decrease.
                const uint64_t p = colstart[c] + cursor[c]++;
                values[p] = W[r];
                rows[p] = row;
            }
        }
    }
}

bool count_all(const FillPass& f, bool team)
{
    int outside = 0;
    if (!team) {
        // A failed batch does not stop the loop; the remaining ones are still counted.
        for (int32_t b = 0; b < f.batches; ++b) {
            outside |= count_batch(f, b) ? 0 : 1;
        }
        return outside == 0;
    }
#pragma omp parallel for num_threads(kSiteThreads) schedule(dynamic, 1) reduction(| : outside)
    for (int32_t b = 0; b < f.batches; ++b) {
        outside |= count_batch(f, b) ? 0 : 1;
    }
    return outside == 0;
}

void fill_all(const FillPass& f, bool team, const uint64_t* colstart, double* values,
              uint64_t* rows)
{
    if (!team) {
        for (int32_t b = 0; b < f.batches; ++b) {
            fill_batch(f, b, colstart, values, rows);
        }
        return;
    }
#pragma omp parallel for num_threads(kSiteThreads) schedule(dynamic, 1)
    // Threads may take batches in any order: the starting cursors, not the schedule, decide where
    // each entry goes, provided the batches' slot ranges are disjoint.
    for (int32_t b = 0; b < f.batches; ++b) {
        fill_batch(f, b, colstart, values, rows);
    }
}
