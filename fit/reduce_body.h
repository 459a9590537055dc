// The reduction of the sites, site by site and run by run: the body of
// fit_reduce.cpp's per-site loops, compiled once per instruction-set
// version (core/isa_versions.h). Every lane rounds as the scalar operation
// does and no multiply-add is fused, so the versions give the same bits.
// No include guard: included once per version.

// Every column loop of a sweep unrolled, so that its lanes live in
// registers rather than in arrays on the stack.
#if defined(__GNUC__) && !defined(QUVO_RUN_UNROLL)
#define QUVO_RUN_UNROLL _Pragma("GCC unroll 16")
#elif !defined(QUVO_RUN_UNROLL)
#define QUVO_RUN_UNROLL
#endif

// The sweeps stay out of the per-site loop that calls them: inlined there
// they crowd out the locator and the basis, which must be inlined to be
// vectorized for this version.
#if defined(__GNUC__) && !defined(QUVO_RUN_NOINLINE)
#define QUVO_RUN_NOINLINE __attribute__((noinline))
#elif !defined(QUVO_RUN_NOINLINE)
#define QUVO_RUN_NOINLINE
#endif

// A hint that the line at q will be read soon; nothing where the compiler
// has no such builtin.
#if defined(__GNUC__) && !defined(QUVO_REDUCE_PREFETCH)
#define QUVO_REDUCE_PREFETCH(q) __builtin_prefetch(q)
#elif !defined(QUVO_REDUCE_PREFETCH)
#define QUVO_REDUCE_PREFETCH(q) ((void)(q))
#endif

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

// Rotates the rest of a run's rows in one by one from column j on (their
// columns before j are already gone): where the squares of a column leave
// the doubles' range. rows as for add_run.
inline void add_run_rows(const IntervalRecord& rec, const double* rows, int stride, int count, int j,
                         double* sample)
{
    const int32_t valdim = rec.valdim;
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
}

// rows: (4 + valdim) columns of count entries each, column c at rows + c *
// stride: the weighted basis values, then the weighted samples. Used up;
// sample is scratch of valdim.
QUVO_RUN_NOINLINE void add_run(const IntervalRecord& rec, double* rows, int stride, int count,
                                double* sample)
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
            add_run_rows(rec, rows, stride, count, j, sample);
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

// Four doubles as one value of the GCC and clang vector extension, the
// lanes of dot_run's four sums: every operation is lane-wise and rounds as
// the scalar one does (no contraction: -ffp-contract=off). Kept out of
// function arguments and results, whose registers differ between the
// versions.
#if defined(__GNUC__)
typedef double RunLanes __attribute__((vector_size(32)));
#else
struct RunLanes {
    double lane[4];
    double& operator[](int l) { return lane[l]; }
    double operator[](int l) const { return lane[l]; }
};
inline RunLanes operator+(const RunLanes& a, const RunLanes& b)
{
    return RunLanes{{a[0] + b[0], a[1] + b[1], a[2] + b[2], a[3] + b[3]}};
}
inline RunLanes operator-(const RunLanes& a, const RunLanes& b)
{
    return RunLanes{{a[0] - b[0], a[1] - b[1], a[2] - b[2], a[3] - b[3]}};
}
inline RunLanes operator*(const RunLanes& a, const RunLanes& b)
{
    return RunLanes{{a[0] * b[0], a[1] * b[1], a[2] * b[2], a[3] * b[3]}};
}
#endif

inline void run_splat(RunLanes& v, double x)
{
#if defined(__GNUC__)
    v = RunLanes{x, x, x, x};
#else
    v = RunLanes{{x, x, x, x}};
#endif
}

inline void run_load(RunLanes& v, const double* q) { std::memcpy(&v, q, sizeof v); }
inline void run_store(double* q, const RunLanes& v) { std::memcpy(q, &v, sizeof v); }

// add_run for N = 4 + valdim columns of a block (stride kBlock), with the
// same operations in the same order, so the same bits: what differs is
// that each column's reflection and the products the next column needs are
// made in one sweep over the rows, every column's sum in its own lanes,
// instead of one pass per product whose adds wait on each other. The sums
// are kept lane by lane as dot_run keeps them (lane i mod 4, then (s0 +
// s1) + (s2 + s3)).
template <int N>
struct RunSweep {
    // Sweep after column J (J = -1: none) is reflected: y_c -= f[c] x_J for
    // c > J, then into acc the products of column J + 1 with the columns
    // from it on (J = 3: the samples' squares).
    template <int J, bool Reflect>
    static void sweep(double* rows, int count, const double* factors, double (*acc)[4])
    {
        constexpr int kNext = J + 1;
        constexpr int kFrom = kNext < 4 ? kNext : 4;
        constexpr int kX = J >= 0 ? J : 0;
        constexpr int kXn = kNext < 4 ? kNext : 0;
        constexpr int kFirst = Reflect ? J + 1 : kFrom;  // columns the sweep reads
        RunLanes f[N];
        RunLanes s[N];
        QUVO_RUN_UNROLL
        for (int c = 0; c < N; ++c) {
            run_splat(f[c], Reflect && c > J ? factors[c] : 0.0);
            run_splat(s[c], 0.0);
        }
        int i = 0;
        for (; i + 4 <= count; i += 4) {
            RunLanes y[N];
            QUVO_RUN_UNROLL
            for (int c = kFirst; c < N; ++c) {
                run_load(y[c], rows + c * kBlock + i);
            }
            if (Reflect) {
                RunLanes x;
                run_load(x, rows + kX * kBlock + i);
                QUVO_RUN_UNROLL
                for (int c = J + 1; c < N; ++c) {
                    y[c] = y[c] - f[c] * x;
                    run_store(rows + c * kBlock + i, y[c]);
                }
            }
            QUVO_RUN_UNROLL
            for (int c = kFrom; c < N; ++c) {
                s[c] = s[c] + (kNext < 4 ? y[kXn] : y[c]) * y[c];
            }
        }
        double tail[N][4];
        QUVO_RUN_UNROLL
        for (int c = 0; c < N; ++c) {
            for (int l = 0; l < 4; ++l) {
                tail[c][l] = s[c][l];
            }
        }
        for (int l = 0; i < count; ++i, ++l) {
            if (Reflect) {
                QUVO_RUN_UNROLL
                for (int c = J + 1; c < N; ++c) {
                    rows[c * kBlock + i] -= factors[c] * rows[kX * kBlock + i];
                }
            }
            QUVO_RUN_UNROLL
            for (int c = kFrom; c < N; ++c) {
                const double yv = rows[c * kBlock + i];
                tail[c][l] += (kNext < 4 ? rows[kXn * kBlock + i] : yv) * yv;
            }
        }
        QUVO_RUN_UNROLL
        for (int c = kFrom; c < N; ++c) {
            for (int l = 0; l < 4; ++l) {
                acc[c][l] = tail[c][l];
            }
        }
    }

    template <int J>
    static void sweep_after(bool reflect, double* rows, int count, const double* f, double (*acc)[4])
    {
        if (reflect) {
            sweep<J, true>(rows, count, f, acc);
        } else {
            sweep<J, false>(rows, count, f, acc);
        }
    }

    static void sweep_step(int j, bool reflect, double* rows, int count, const double* f, double (*acc)[4])
    {
        switch (j) {
        case -1: sweep<-1, false>(rows, count, f, acc); break;
        case 0: sweep_after<0>(reflect, rows, count, f, acc); break;
        case 1: sweep_after<1>(reflect, rows, count, f, acc); break;
        case 2: sweep_after<2>(reflect, rows, count, f, acc); break;
        default: sweep_after<3>(reflect, rows, count, f, acc); break;
        }
    }

    QUVO_RUN_NOINLINE static void add(const IntervalRecord& rec, double* rows, int count, double* sample)
    {
        double acc[N][4];
        double f[N];
        sweep_step(-1, false, rows, count, f, acc);
        for (int j = 0; j < 4; ++j) {
            const double* x = rows + j * kBlock;
            double* diag = rec.row(j);
            const double tail = (acc[j][0] + acc[j][1]) + (acc[j][2] + acc[j][3]);
            const double d = diag[0];
            const double norm = std::sqrt(d * d + tail);
            bool reflect = true;
            if (!(tail >= DBL_MIN && norm <= DBL_MAX)) {
                bool empty = true;
                for (int i = 0; i < count; ++i) {
                    empty = empty && x[i] == 0.0;
                }
                if (!empty) {
                    add_run_rows(rec, rows, kBlock, count, j, sample);
                    return;
                }
                // Nothing below the diagonal: the column is done, and the
                // next one's products are those of the rows as they are.
                reflect = false;
            } else {
                const double v0 = d + norm;
                const double beta = v0 * norm;
                for (int c = j + 1; c < N; ++c) {
                    double* top = c < 4 ? diag + (c - j) : rec.z(j) + (c - 4);
                    const double dot = v0 * top[0] + ((acc[c][0] + acc[c][1]) + (acc[c][2] + acc[c][3]));
                    f[c] = dot / beta;
                    top[0] = -(top[0] - f[c] * v0);
                }
                diag[0] = norm;
            }
            sweep_step(j, reflect, rows, count, f, acc);
        }
        double rest = 0.0;
        for (int c = 4; c < N; ++c) {
            rest += (acc[c][0] + acc[c][1]) + (acc[c][2] + acc[c][3]);
        }
        rec.residual() += rest;
    }
};

// A run of a block's rows into the record: by sweeps for the common
// valdim, add_run otherwise.
inline void add_block_run(const IntervalRecord& rec, double* rows, int count, double* sample)
{
    switch (rec.valdim) {
    case 1: RunSweep<5>::add(rec, rows, count, sample); break;
    case 2: RunSweep<6>::add(rec, rows, count, sample); break;
    case 3: RunSweep<7>::add(rec, rows, count, sample); break;
    case 4: RunSweep<8>::add(rec, rows, count, sample); break;
    default: add_run(rec, rows, kBlock, count, sample); break;
    }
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

// site_interval of count <= kBlock sites, the open fit's locator
// vectorized.
inline void block_intervals(const LocateGrid& g, const FitShape& s, const double* t, int count, double* u,
                            int64_t* k)
{
    if (s.periodic) {
        for (int i = 0; i < count; ++i) {
            k[i] = site_interval(g, s, t[i], u[i]);
        }
        return;
    }
    int32_t located[kBlock];
    locate_run(g, t, count, u, located);
    for (int i = 0; i < count; ++i) {
        end_last_interval(g, t[i], located[i], u[i]);
        const int64_t ki = located[i];
        k[i] = (ki >= 0 && ki < g.m) ? ki : -1;
    }
}

// Whether every one of count samples is finite: 0 * y is 0 for every
// finite y and NaN otherwise, and a sum of zeros is never NaN, so the
// verdict is the same in any order of adds: sixteen partial sums, so that
// the adds of a block do not wait on each other.
inline bool samples_finite(const double* y, int64_t count)
{
    constexpr int kSums = 16;
    double s[kSums] = {};
    int64_t i = 0;
    for (; i + kSums <= count; i += kSums) {
        for (int l = 0; l < kSums; ++l) {
            s[l] += 0.0 * y[i + l];
        }
    }
    for (; i < count; ++i) {
        s[0] += 0.0 * y[i];
    }
    double total = 0.0;
    for (int l = 0; l < kSums; ++l) {
        total += s[l];
    }
    return total == 0.0;
}

// Reduces count sites whose interval lies in [lo, hi) into the records:
// sites start .. start + count - 1, or, with order, sites order[start] ..
// order[start + count - 1] (gathered first). Sites outside the domain are
// counted into mine when count_outside is set. The weighted samples are
// multiplied by ys, a power of two (1 unless the samples' squares leave the
// doubles' range).
void reduce_block(const FitProblem& p, const FitShape& s, const LocateGrid& g, double inv_wmax,
                  double ys, double* records, int64_t lo, int64_t hi, int64_t start, int count,
                  const int64_t* order, bool count_outside, double* scratch, SiteScan& mine)
{
    const int32_t valdim = p.valdim;
    double* b = scratch;
    // The rows of the block's sites, (4 + valdim) columns of kBlock: the
    // weighted basis values, then the weighted samples.
    double* rows = b + valdim;
    double u[kBlock];
    int64_t k[kBlock];
    double weight[kBlock];
    double root[kBlock];
    bool in[kBlock];
    const double* tb = p.sites + start;
    const double* yb = p.values + start * valdim;
    const double* wb = p.weights != nullptr ? p.weights + start : nullptr;
    if (order != nullptr) {
        double* tg = rows + (4 + static_cast<int64_t>(valdim)) * kBlock;
        double* wg = tg + kBlock;
        double* yg = wg + kBlock;
        // The sites lie anywhere in a chunk, beyond the nearer caches:
        // each is asked for kAhead sites before it is read.
        constexpr int kAhead = 16;
        for (int i = 0; i < count; ++i) {
            if (i + kAhead < count) {
                const int64_t next = order[start + i + kAhead];
                QUVO_REDUCE_PREFETCH(p.sites + next);
                QUVO_REDUCE_PREFETCH(p.values + next * valdim);
                if (wb != nullptr) {
                    QUVO_REDUCE_PREFETCH(p.weights + next);
                }
            }
            const int64_t site = order[start + i];
            tg[i] = p.sites[site];
            if (wb != nullptr) {
                wg[i] = p.weights[site];
            }
            for (int32_t d = 0; d < valdim; ++d) {
                yg[static_cast<int64_t>(i) * valdim + d] = p.values[site * valdim + d];
            }
        }
        tb = tg;
        yb = yg;
        wb = wb != nullptr ? wg : nullptr;
    }
    {
        block_intervals(g, s, tb, count, u, k);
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
                const int64_t site = order != nullptr ? order[start + i] : start + i;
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
                    w = wb[i] * inv_wmax;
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
                add_block_run(rec, rows + i, stop - i, b);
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
}

// Reduces sites first .. end - 1 whose interval lies in [lo, hi) into the
// records, a block of kBlock sites at a time; reduce_block tells the rest.
SiteScan reduce_range(const FitProblem& p, const FitShape& s, const LocateGrid& g,
                      double inv_wmax, double ys, double* records, int64_t lo, int64_t hi,
                      int64_t first, int64_t end, bool count_outside, double* scratch)
{
    SiteScan mine{p.n, 0, p.n};
    for (int64_t start = first; start < end; start += kBlock) {
        const int count = static_cast<int>(std::min<int64_t>(kBlock, end - start));
        reduce_block(p, s, g, inv_wmax, ys, records, lo, hi, start, count, nullptr, count_outside,
                     scratch, mine);
    }
    return mine;
}

inline void combine_scan(SiteScan& into, const SiteScan& part)
{
    into.first_bad_sample = std::min(into.first_bad_sample, part.first_bad_sample);
    if (part.outside > 0) {
        into.first_outside = std::min(into.first_outside, part.first_outside);
        into.outside += part.outside;
    }
}

// Whether the sites of a chunk come in short runs: judged from its first
// block, whose intervals change more often than every kRunSites sites.
inline bool chunk_scattered(const FitProblem& p, const FitShape& s, const LocateGrid& g, int64_t first,
                            int64_t count)
{
    const int n = static_cast<int>(std::min<int64_t>(kBlock, count));
    double u[kBlock];
    int64_t k[kBlock];
    block_intervals(g, s, p.sites + first, n, u, k);
    int changes = 0;
    for (int i = 1; i < n; ++i) {
        changes += k[i] != k[i - 1] ? 1 : 0;
    }
    return static_cast<int64_t>(changes) * kRunSites > n;
}

// i if 0 <= i < count, else 0. A share's sort holds its indices in its
// arrays even when a runtime split between two OpenMP libraries runs one
// share on several threads at once (every thread then takes every share):
// the numbers go wrong then, as the digests' test of such a split expects,
// but no index leaves its array. The places start zeroed, so every one
// holds a site.
inline int64_t clamp_place(int64_t i, int64_t count) { return i >= 0 && i < count ? i : 0; }

// The sites first .. end - 1 of one share, every interval. With buckets
// (bucket_indices(intervals) of scratch), a chunk of kBucketSites sites in
// short runs (sites in any order) is first sorted by interval, stably: a
// counting sort, so that each interval still meets its sites in site order
// and its rows come in runs long enough for the run path; the chunks are
// fixed by site index, so the result does not depend on the team either.
// Chunks of long runs (sorted sites), and every chunk without buckets, go
// as they come.
SiteScan reduce_share(const FitProblem& p, const FitShape& s, const LocateGrid& g, double inv_wmax,
                      double ys, double* records, int64_t first, int64_t end, double* scratch,
                      int64_t* buckets)
{
    const int64_t m = s.intervals;
    if (buckets == nullptr) {
        return reduce_range(p, s, g, inv_wmax, ys, records, 0, m, first, end, true, scratch);
    }
    SiteScan mine{p.n, 0, p.n};
    int64_t* key = buckets;                  // the chunk's sites' intervals, m outside
    int64_t* order = key + kBucketSites;     // the chunk's sites by interval
    int64_t* bound = order + kBucketSites;   // m + 1: where each interval's sites end
    for (int64_t chunk = first; chunk < end; chunk += kBucketSites) {
        const int64_t count = std::min<int64_t>(kBucketSites, end - chunk);
        if (!chunk_scattered(p, s, g, chunk, count)) {
            combine_scan(mine, reduce_range(p, s, g, inv_wmax, ys, records, 0, m, chunk, chunk + count,
                                            true, scratch));
            continue;
        }
        std::fill(bound, bound + m + 1, 0);
        for (int64_t start = 0; start < count; start += kBlock) {
            const int n = static_cast<int>(std::min<int64_t>(kBlock, count - start));
            double u[kBlock];
            int64_t k[kBlock];
            block_intervals(g, s, p.sites + chunk + start, n, u, k);
            for (int i = 0; i < n; ++i) {
                const int64_t kk = k[i] < 0 ? m : k[i];
                key[start + i] = kk;
                ++bound[kk];
            }
        }
        int64_t total = 0;
        for (int64_t kk = 0; kk <= m; ++kk) {
            const int64_t here = bound[kk];
            bound[kk] = total;  // where interval kk's sites begin, for now
            total += here;
        }
        for (int64_t i = 0; i < count; ++i) {
            order[clamp_place(bound[key[i]]++, count)] = chunk + i;
        }
        // Blocks of up to kBlock sites, each ending where an interval's
        // sites end unless one interval fills it.
        for (int64_t pos = 0; pos < count;) {
            int64_t stop = std::min<int64_t>(pos + kBlock, count);
            if (stop < count) {
                const int64_t kk = key[clamp_place(order[stop - 1] - chunk, count)];
                const int64_t begin = kk > 0 ? bound[kk - 1] : 0;
                if (bound[kk] > stop && begin > pos && begin < stop) {
                    stop = begin;
                }
            }
            reduce_block(p, s, g, inv_wmax, ys, records, 0, m, pos, static_cast<int>(stop - pos), order, true,
                         scratch, mine);
            pos = stop;
        }
    }
    return mine;
}
