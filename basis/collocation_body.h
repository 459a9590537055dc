// The collocation fill's per-site passes, compiled once per instruction-set
// version through core/isa_versions.h. No include guard on purpose.

// Counts batch b's entries per column into its own row of counts; false if
// one of its sites has no interval (the counts are then of no use).
bool count_batch(const FillPass& f, int32_t b)
{
    uint32_t* count = f.counts + static_cast<int64_t>(b) * f.npts;
    for (int32_t c = 0; c < f.npts; ++c) {
        count[c] = 0;
    }
    const LocateGrid grid = f.grid;  // a local: the stores below cannot alias it
    const int32_t last = f.npts - 4;
    double u[kBlock];
    int32_t k[kBlock];
    const int32_t end = batch_end(f, b);
    // 64-bit steps: the last step may pass 2^31 - 1 for calls that near it.
    for (int64_t j0 = static_cast<int64_t>(b) * f.batch; j0 < end; j0 += kBlock) {
        const int32_t len = static_cast<int32_t>(end - j0 < kBlock ? end - j0 : kBlock);
        locate_run(grid, f.sites + j0, len, u, k);
        for (int32_t j = 0; j < len; ++j) {
            if (k[j] < 0 || k[j] > last) {
                return false;
            }
            count[k[j]] += 1;
            count[k[j] + 1] += 1;
            count[k[j] + 2] += 1;
            count[k[j] + 3] += 1;
        }
    }
    return true;
}

void fill_batch(const FillPass& f, int32_t b, const uint64_t* colstart, double* values,
                uint64_t* rows)
{
    // Locals, so that the stores into values and rows (which the compiler
    // must assume could alias f) do not force the fields to be read again.
    const LocateGrid grid = f.grid;
    const double scale = f.scale;
    const int32_t dt = f.dt;
    uint32_t* offset = f.counts + static_cast<int64_t>(b) * f.npts;
    double u[kBlock];
    int32_t k[kBlock];
    BasisWeights bw[kBlock];
    const int32_t end = batch_end(f, b);
    // 64-bit steps: the last step may pass 2^31 - 1 for calls that near it.
    for (int64_t j0 = static_cast<int64_t>(b) * f.batch; j0 < end; j0 += kBlock) {
        const int32_t len = static_cast<int32_t>(end - j0 < kBlock ? end - j0 : kBlock);
        locate_run(grid, f.sites + j0, len, u, k);
        basis_block(dt, u, len, bw);
        for (int32_t j = 0; j < len; ++j) {
            const uint64_t row = static_cast<uint64_t>(j0 + j);
            const int32_t c = k[j];
            const BasisWeights& w = bw[j];
            for (int32_t i = 0; i < 4; ++i) {
                const uint64_t p = colstart[c + i] + offset[c + i]++;
                values[p] = scale * w.w[i];
                rows[p] = row;
            }
        }
    }
}

// The counting pass over all batches; false if some site has no interval.
bool count_all(const FillPass& f, bool team)
{
    int outside = 0;
    if (!team) {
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
    for (int32_t b = 0; b < f.batches; ++b) {
        fill_batch(f, b, colstart, values, rows);
    }
}
