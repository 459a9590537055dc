// The reduction of the sites, site by site and run by run: the body of
// fit_reduce.cpp's per-site loops, compiled once per instruction-set
// version (core/isa_versions.h). Every lane rounds as the scalar operation
// does and no multiply-add is fused, so the versions give the same bits.
// No include guard: included once per version.

// Rotates one site's row a (weighted basis values) and samples b into the
// interval's record. Rows that meet an interval are rotated into its
// triangle in site order, whichever thread does it, so the result does not
// depend on the team.
inline void add_site(const IntervalRecord& rec, double a[4], double* b)
{
    const int32_t valdim = rec.valdim;
    for (int i = 0; i < 4; ++i) {
        const double ai = a[i];
        if (ai == 0.0) {
            continue;
        }
        double* row = rec.row(i);
        const Rotation g = make_rotation(row[0], ai);
        for (int j = i + 1; j < 4; ++j) {
            rotate(g, row[j - i], a[j]);
        }
        double* zi = rec.z(i);
        for (int32_t d = 0; d < valdim; ++d) {
            rotate(g, zi[d], b[d]);
        }
    }
    double rest = 0.0;
    for (int32_t d = 0; d < valdim; ++d) {
        rest += b[d] * b[d];
    }
    rec.residual() += rest;
}

// sum x[i] y[i] in four interleaved partial sums, combined in a fixed
// order: the same bits on every machine, without one long chain of adds.
inline double dot_run(const double* x, const double* y, int n)
{
    double s[4] = {0.0, 0.0, 0.0, 0.0};
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        s[0] += x[i] * y[i];
        s[1] += x[i + 1] * y[i + 1];
        s[2] += x[i + 2] * y[i + 2];
        s[3] += x[i + 3] * y[i + 3];
    }
    for (int k = 0; i < n; ++i, ++k) {
        s[k] += x[i] * y[i];
    }
    return (s[0] + s[1]) + (s[2] + s[3]);
}

// rows: (4 + valdim) columns of count entries each, column c at rows + c *
// stride: the weighted basis values, then the weighted samples. Used up;
// sample is scratch of valdim.
void add_run(const IntervalRecord& rec, double* rows, int stride, int count, double* sample)
{
    const int32_t valdim = rec.valdim;
    const int ncols = 4 + valdim;
    for (int j = 0; j < 4; ++j) {
        double* x = rows + j * stride;
        double* diag = rec.row(j);
        const double tail = dot_run(x, x, count);
        const double d = diag[0];
        const double norm = std::sqrt(d * d + tail);
        if (!(tail >= DBL_MIN && norm <= DBL_MAX)) {
            bool empty = true;
            for (int i = 0; i < count; ++i) {
                empty = empty && x[i] == 0.0;
            }
            if (empty) {
                continue;  // nothing below the diagonal: the column is done
            }
            // Squares out of range: rotate the rest of the run's rows in
            // one by one (their columns before j are already gone).
            for (int i = 0; i < count; ++i) {
                double a[4] = {0.0, 0.0, 0.0, 0.0};
                for (int c = j; c < 4; ++c) {
                    a[c] = rows[c * stride + i];
                }
                for (int32_t e = 0; e < valdim; ++e) {
                    sample[e] = rows[(4 + e) * stride + i];
                }
                add_site(rec, a, sample);
            }
            return;
        }
        // Reflector v = (d + norm, x) maps (d, x) to (-norm, 0); negated
        // afterwards so that the diagonal stays nonnegative.
        const double v0 = d + norm;   // d >= 0: no cancellation
        const double beta = v0 * norm;  // v'v / 2
        for (int c = j + 1; c < ncols; ++c) {
            double* y = rows + c * stride;
            double* top = c < 4 ? diag + (c - j) : rec.z(j) + (c - 4);
            const double dot = v0 * top[0] + dot_run(x, y, count);
            const double f = dot / beta;
            top[0] = -(top[0] - f * v0);
            for (int i = 0; i < count; ++i) {
                y[i] -= f * x[i];
            }
        }
        diag[0] = norm;
    }
    double rest = 0.0;
    for (int c = 4; c < ncols; ++c) {
        const double* y = rows + c * stride;
        rest += dot_run(y, y, count);
    }
    rec.residual() += rest;
}

// Interval and local parameter of a site of a closed fit: any finite site,
// wrapped into the period. Returns false for a site that is not finite.
inline bool locate_wrapped(const LocateGrid& g, int64_t m, double t, double& u, int64_t& k)
{
    if (!std::isfinite(t)) {
        return false;
    }
    double q = (t - g.tmin) / g.h;
    if (!std::isfinite(q)) {
        // So far out that its count of knot spacings overflows: wrapped
        // by the period first (fmod is exact), then counted.
        const double period = g.tmax - g.tmin;
        double d = std::fmod(std::fmod(t, period) - std::fmod(g.tmin, period), period);
        if (d < 0.0) {
            d += period;
        }
        q = d / g.h;
    }
    const double whole = std::floor(q);
    u = q - whole;  // in [0, 1]; 1 only where q + 1 rounds up, the same point
    double r = std::fmod(whole, static_cast<double>(m));
    if (r < 0.0) {
        r += static_cast<double>(m);
    }
    k = static_cast<int64_t>(r);
    if (k >= m) {  // r rounded up to m
        k -= m;
    }
    return true;
}

// Interval of a site, or -1 for a site outside the domain (or not finite).
inline int64_t site_interval(const LocateGrid& g, const FitShape& s, double t, double& u)
{
    if (s.periodic) {
        int64_t k;
        return locate_wrapped(g, s.intervals, t, u, k) ? k : -1;
    }
    int32_t k;
    locate_one(g, t, u, k);
    end_last_interval(g, t, k, u);
    return (k >= 0 && k < g.m) ? k : -1;
}

// Reduces sites first .. end - 1 whose interval lies in [lo, hi) into the
// records; sites outside the domain are counted when count_outside is set.
// The weighted samples are multiplied by ys, a power of two (1 unless the
// samples' squares leave the doubles' range).
// Whether every one of count samples is finite: 0 * y is 0 for every
// finite y and NaN otherwise, summed in four partial sums so that the
// test of a block vectorizes.
inline bool samples_finite(const double* y, int64_t count)
{
    double s[4] = {0.0, 0.0, 0.0, 0.0};
    int64_t i = 0;
    for (; i + 4 <= count; i += 4) {
        s[0] += 0.0 * y[i];
        s[1] += 0.0 * y[i + 1];
        s[2] += 0.0 * y[i + 2];
        s[3] += 0.0 * y[i + 3];
    }
    for (; i < count; ++i) {
        s[0] += 0.0 * y[i];
    }
    return ((s[0] + s[1]) + (s[2] + s[3])) == 0.0;
}

SiteScan reduce_range(const FitProblem& p, const FitShape& s, const LocateGrid& g,
                      double inv_wmax, double ys, double* records, int64_t lo, int64_t hi,
                      int64_t first, int64_t end, bool count_outside, double* scratch)
{
    const int32_t valdim = p.valdim;
    SiteScan mine{p.n, 0, p.n};
    double* b = scratch;
    // The rows of the block's sites, (4 + valdim) columns of kBlock: the
    // weighted basis values, then the weighted samples.
    double* rows = b + valdim;
    double u[kBlock];
    int64_t k[kBlock];
    double weight[kBlock];
    double root[kBlock];
    bool in[kBlock];
    for (int64_t start = first; start < end; start += kBlock) {
        const int count = static_cast<int>(std::min<int64_t>(kBlock, end - start));
        if (s.periodic) {
            for (int i = 0; i < count; ++i) {
                k[i] = site_interval(g, s, p.sites[start + i], u[i]);
            }
        } else {
            // site_interval of an open fit, its locator vectorized.
            int32_t located[kBlock];
            locate_run(g, p.sites + start, count, u, located);
            for (int i = 0; i < count; ++i) {
                end_last_interval(g, p.sites[start + i], located[i], u[i]);
                const int64_t ki = located[i];
                k[i] = (ki >= 0 && ki < g.m) ? ki : -1;
            }
        }
        const double* yb = p.values + start * valdim;
        // One test of the block's samples; site by site only where one
        // is not finite.
        const bool clean = samples_finite(yb, static_cast<int64_t>(count) * valdim);
        // The common block: samples finite, no weights, every site in
        // this part's intervals. Its rows need no weight (a factor of 1
        // changes no bit), and a sum of its weights of 1 is their count.
        int inside = 0;
        for (int i = 0; i < count; ++i) {
            inside += k[i] >= lo && k[i] < hi ? 1 : 0;
        }
        const bool plain = clean && p.weights == nullptr && inside == count && lo >= 0;
        if (plain) {
            for (int i = 0; i < count; ++i) {
                in[i] = true;
            }
            for (int i = 0; i < count; ++i) {
                BasisWeights bw;
                basis_d0(u[i], bw);
                rows[i] = bw.w[0];
                rows[kBlock + i] = bw.w[1];
                rows[2 * kBlock + i] = bw.w[2];
                rows[3 * kBlock + i] = bw.w[3];
            }
            for (int32_t d = 0; d < valdim; ++d) {
                double* column = rows + (4 + d) * kBlock;
                for (int i = 0; i < count; ++i) {
                    column[i] = yb[static_cast<int64_t>(i) * valdim + d] * ys;
                }
            }
        } else {
            for (int i = 0; i < count; ++i) {
                const int64_t site = start + i;
                in[i] = false;
                if (k[i] < 0) {
                    if (count_outside) {
                        mine.first_outside = std::min(mine.first_outside, site);
                        ++mine.outside;
                    }
                    continue;
                }
                if (k[i] < lo || k[i] >= hi) {
                    continue;
                }
                if (!clean && !samples_finite(yb + static_cast<int64_t>(i) * valdim, valdim)) {
                    mine.first_bad_sample = std::min(mine.first_bad_sample, site);
                    continue;
                }
                double w = 1.0;
                if (p.weights != nullptr) {
                    w = p.weights[site] * inv_wmax;
                    if (!(w > 0.0)) {
                        continue;
                    }
                }
                weight[i] = w;
                root[i] = p.weights != nullptr ? std::sqrt(w) : 1.0;
                in[i] = true;
            }
            for (int i = 0; i < count; ++i) {
                root[i] = in[i] ? root[i] : 0.0;
            }
            for (int i = 0; i < count; ++i) {
                BasisWeights bw;
                basis_d0(u[i], bw);
                const double sw = root[i];
                rows[i] = sw * bw.w[0];
                rows[kBlock + i] = sw * bw.w[1];
                rows[2 * kBlock + i] = sw * bw.w[2];
                rows[3 * kBlock + i] = sw * bw.w[3];
            }
            for (int32_t d = 0; d < valdim; ++d) {
                double* column = rows + (4 + d) * kBlock;
                for (int i = 0; i < count; ++i) {
                    column[i] = (root[i] * yb[static_cast<int64_t>(i) * valdim + d]) * ys;
                }
            }
        }
        for (int i = 0; i < count;) {
            if (!in[i]) {
                ++i;
                continue;
            }
            // A run is consecutive sites of one interval: sites that other
            // threads take or that are skipped end it, so the runs, and
            // with them the bits, do not depend on how the intervals are
            // split among the threads.
            int stop = i + 1;
            while (stop < count && in[stop] && k[stop] == k[i]) {
                ++stop;
            }
            const IntervalRecord rec = record_at(records, valdim, k[i]);
            if (stop - i >= kRunSites) {
                add_run(rec, rows + i, kBlock, stop - i, b);
            } else {
                for (int j = i; j < stop; ++j) {
                    double a[4] = {rows[j], rows[kBlock + j], rows[2 * kBlock + j], rows[3 * kBlock + j]};
                    for (int32_t d = 0; d < valdim; ++d) {
                        b[d] = rows[(4 + d) * kBlock + j];
                    }
                    add_site(rec, a, b);
                }
            }
            if (p.weights != nullptr) {
                for (int j = i; j < stop; ++j) {
                    rec.weight_sum() += weight[j];
                }
            } else {
                rec.weight_sum() += static_cast<double>(stop - i);  // exact: whole numbers below 2^31
            }
            rec.count() += static_cast<double>(stop - i);
            i = stop;
        }
    }
    return mine;
}
