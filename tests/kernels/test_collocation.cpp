// Sparse collocation assembly: the compressed-column layout, the weights it
// stores, and refusals that leave every output array as it was.
#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "basis/collocation.h"
#include "core/basis.h"
#include "core/kernel_status.h"
#include "core/locate.h"
#include "core/scratch.h"
#include "test_support.h"

namespace {

using kt::kInf;
using kt::kNaN;
using kt::same_double;

// The three arrays of a compressed-column matrix with room for 4n entries,
// sentinel-filled except for the column start 0 that the host provides.
struct Csc {
    // Entries are stored column by column, four for each site, and values[p] belongs to the row in
    // rows[p].
    std::vector<double> values;
    std::vector<uint64_t> rows;
    // Holds npts + 1 offsets: column c occupies the entries from colstart[c] up to but not
    // including colstart[c + 1], so equal neighbours mean an empty column.
    std::vector<uint64_t> colstart;
    int32_t status;
};

// Runs the kernel on sentinel-filled arrays and returns them together with its status, so that a
// test can check either the result or, through expect_untouched, that a refused call wrote
// nothing.
Csc assemble(const SplineParams& sp, const std::vector<double>& t, int32_t dt)
{
    // One spare slot even for n = 0, so a stray write is seen.
    const size_t cap = 4 * t.size() + (t.empty() ? 1 : 0);
    // A negative count converted straight to size_t would wrap to a huge allocation, so it is
    // clamped to zero columns, which still leaves room for colstart[0].
    const size_t cols = sp.npts > 0 ? static_cast<size_t>(sp.npts) : 0;
    Csc m{std::vector<double>(cap, kt::kSentinel), std::vector<uint64_t>(cap, kt::kSentinelIndex),
          std::vector<uint64_t>(cols + 1, kt::kSentinelIndex), -1};
    // This must come before the call, since the kernel is promised a column start of 0 in the
    // first slot and expect_untouched later expects to find it there.
    m.colstart[0] = 0;
    m.status = assemble_collocation(sp, t.data(), static_cast<int32_t>(t.size()), dt,
                                    m.values.data(), m.rows.data(), m.colstart.data());
    return m;
}

void expect_untouched(const Csc& m)
{
    for (double v : m.values) EXPECT_TRUE(same_double(v, kt::kSentinel));
    for (uint64_t r : m.rows) EXPECT_EQ(r, kt::kSentinelIndex);
    EXPECT_EQ(m.colstart[0], 0u);
    // Starts at 1 because slot 0 holds the 0 that assemble put there, not a sentinel.
    for (size_t c = 1; c < m.colstart.size(); ++c) EXPECT_EQ(m.colstart[c], kt::kSentinelIndex);
}

const SplineParams kUnit{0.0, 1.0, 7, 1};  // four intervals, h = 0.25

// ---------------------------------------------------------------------------
// Exact layouts.

TEST(AssembleCollocation, EndSitesStoreTheirZeroWeights)
{
    const struct {
        const char* what;
        double t;
        int32_t dt;
        // The site at tmin lies in interval 0 and fills columns 0 to 3. The one at tmax belongs to
        // the last interval, 3, with u = 1, and fills columns 3 to 6. Its second-derivative
        // weights 0, 1, -2, 1 are scaled by 1 / 0.25^2 = 16. Zero weights keep their slots, so the
        // layout depends only on the intervals and never on the values.
        std::vector<uint64_t> colstart;
        std::vector<double> values;
    } cases[] = {
        {"tmin, values", 0.0, 0, {0, 1, 2, 3, 4, 4, 4, 4}, {1.0 / 6, 4.0 / 6, 1.0 / 6, 0.0}},
        {"tmax, values", 1.0, 0, {0, 0, 0, 0, 1, 2, 3, 4}, {0.0, 1.0 / 6, 4.0 / 6, 1.0 / 6}},
        // Scale 1 / h = 4: -s/2, 0, s/2, 0.
        {"tmin, first derivative", 0.0, 1, {0, 1, 2, 3, 4, 4, 4, 4}, {-2.0, 0.0, 2.0, 0.0}},
        {"tmax, second derivative", 1.0, 2, {0, 0, 0, 0, 1, 2, 3, 4}, {0.0, 16.0, -32.0, 16.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Csc m = assemble(kUnit, {c.t}, c.dt);
        ASSERT_EQ(m.status, KERNEL_OK);
        EXPECT_EQ(m.colstart, c.colstart);
        EXPECT_EQ(m.values, c.values);
        EXPECT_EQ(m.rows, (std::vector<uint64_t>{0, 0, 0, 0}));
    }
}

TEST(AssembleCollocation, RowsFollowInputPositionsNotSiteValues)
{
    // Descending sites in intervals 3, 2, 2, 0; the two sites of interval 2
    // share four columns, the earlier one first.
    const Csc m = assemble(kUnit, {0.9, 0.6, 0.55, 0.1}, 0);
    ASSERT_EQ(m.status, KERNEL_OK);
    // Site 0 touches columns 3 to 6, sites 1 and 2 touch columns 2 to 5, and site 3 touches
    // columns 0 to 3. The columns thus hold 1, 1, 3, 4, 3, 3 and 1 entries, whose running sums are
    // these offsets. Column 2, at entries 2 to 4, lists rows 1, 2 and 3.
    EXPECT_EQ(m.colstart, (std::vector<uint64_t>{0, 1, 2, 5, 9, 12, 15, 16}));
    EXPECT_EQ(m.rows, (std::vector<uint64_t>{3, 3, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 0, 1, 2, 0}));
}

TEST(AssembleCollocation, FourControlPointsFillEveryColumn)
{
    // Four control points leave 4 - 3 = 1 interval, so all five sites use the same four columns.
    // Each column then holds rows 0 to 4, hence the offsets in steps of 5 and the row p % 5.
    const SplineParams sp{-2.0, 3.0, 4, 1};
    const Csc m = assemble(sp, {3.0, -2.0, 0.5, 1.7, -1.1}, 0);
    ASSERT_EQ(m.status, KERNEL_OK);
    EXPECT_EQ(m.colstart, (std::vector<uint64_t>{0, 5, 10, 15, 20}));
    for (size_t p = 0; p < 20; ++p) EXPECT_EQ(m.rows[p], p % 5);
}

TEST(AssembleCollocation, NoSitesGiveEmptyColumns)
{
    // With 3 control points there are no intervals, yet the call succeeds because there is no site
    // to place. The same count with even one site is refused, as
    // TooFewControlPointsRefuseEverySite checks.
    for (int32_t npts : {7, 4, 3}) {
        const Csc m = assemble(SplineParams{0.0, 1.0, npts, 1}, {}, 0);
        ASSERT_EQ(m.status, KERNEL_OK) << "npts = " << npts;
        EXPECT_EQ(m.colstart, std::vector<uint64_t>(npts + 1, 0)) << "npts = " << npts;
        EXPECT_TRUE(same_double(m.values[0], kt::kSentinel));
        EXPECT_EQ(m.rows[0], kt::kSentinelIndex);
    }
}

// ---------------------------------------------------------------------------
// Layout invariants and weights on random sites.

TEST(AssembleCollocation, RandomSitesHoldTheirScaledWeights)
{
    std::mt19937_64 rng(77);
    std::uniform_real_distribution<double> lo(-20.0, 20.0), width(0.01, 50.0);
    std::uniform_int_distribution<int32_t> npts_of(4, 40), n_of(1, 300);
    for (int trial = 0; trial < 40; ++trial) {
        const double tmin = lo(rng);
        const SplineParams sp{tmin, tmin + width(rng), npts_of(rng), 1};
        std::uniform_real_distribution<double> site(sp.tmin, sp.tmax);
        // Both ends of the domain are put in by hand, because a random draw would hardly ever hit
        // them. Placing tmax first also makes sure the input is not in ascending order.
        std::vector<double> t = {sp.tmax, sp.tmin};
        for (int i = n_of(rng); i > 0; --i) t.push_back(site(rng));
        const int32_t n = static_cast<int32_t>(t.size());

        std::vector<double> u(n);
        std::vector<int32_t> k(n);
        // The expected interval and u of each site come from the locator, so this test checks
        // assembly given the location, not the location itself.
        locate_sites(sp.tmin, sp.tmax, sp.npts, t.data(), n, u.data(), k.data());

        for (int32_t dt = 0; dt <= 3; ++dt) {
            SCOPED_TRACE(::testing::Message() << "trial " << trial << ", dt = " << dt);
            const Csc m = assemble(sp, t, dt);
            ASSERT_EQ(m.status, KERNEL_OK);
            ASSERT_EQ(m.colstart[sp.npts], 4u * n);

            // Walk the columns in order: every row must meet its four
            // columns k ... k + 3 in turn, each column's rows ascending.
            const double s = derivative_scale((sp.tmax - sp.tmin) / (sp.npts - 3), dt);
            // Counts how often each row has been met so far. As the columns are walked in
            // ascending order, that count is also the index of the weight expected next.
            std::vector<int> seen(n, 0);
            for (int32_t c = 0; c < sp.npts; ++c) {
                ASSERT_LE(m.colstart[c], m.colstart[c + 1]);
                for (uint64_t p = m.colstart[c]; p < m.colstart[c + 1]; ++p) {
                    const uint64_t j = m.rows[p];
                    ASSERT_LT(j, static_cast<uint64_t>(n));
                    if (p > m.colstart[c]) {
                        // Strictly less, so a row that appears twice in a column is rejected as
                        // well as one out of order.
                        ASSERT_LT(m.rows[p - 1], j);
                    }
                    const int i = seen[j]++;
                    // The post-increment hands back the earlier count, so a site in interval 5
                    // must be met in columns 5, 6, 7 and 8 with i = 0, 1, 2 and 3. A gap or a
                    // shifted column breaks the equality.
                    ASSERT_EQ(c, k[j] + i) << "row " << j;
                    BasisWeights bw;
                    select_basis(dt)(u[j], bw);
                    // Order 0 stores the basis values themselves (scale 1).
                    ASSERT_TRUE(same_double(m.values[p], dt == 0 ? bw.w[i] : s * bw.w[i]))
                        << "row " << j << ", column " << c;
                }
            }
            for (int32_t j = 0; j < n; ++j) ASSERT_EQ(seen[j], 4) << "row " << j;
        }
    }
}

// ---------------------------------------------------------------------------
// The parallel fill against a fill in site order, on calls of one batch and
// of many.

// The matrix as one pass over the sites in order lays it down: per column
// the rows in ascending order.
Csc fill_in_site_order(const SplineParams& sp, const std::vector<double>& t, int32_t dt)
{
    const int32_t n = static_cast<int32_t>(t.size());
    std::vector<double> u(n);
    std::vector<int32_t> k(n);
    locate_sites(sp.tmin, sp.tmax, sp.npts, t.data(), n, u.data(), k.data());
    const double s = derivative_scale((sp.tmax - sp.tmin) / (sp.npts - 3), dt);
    // One list per column. Sites are appended in ascending j, so each list comes out sorted by row
    // without a sort, which is the order the parallel fill has to reproduce.
    std::vector<std::vector<std::pair<uint64_t, double>>> cols(sp.npts);
    for (int32_t j = 0; j < n; ++j) {
        BasisWeights bw;
        select_basis(dt)(u[j], bw);
        // The scale is applied for order 0 as well. It is exactly 1 there, so the product keeps
        // the weight's bits and still matches a kernel that stores the weight directly.
        for (int i = 0; i < 4; ++i) cols[k[j] + i].push_back({static_cast<uint64_t>(j), s * bw.w[i]});
    }
    Csc m{{}, {}, {0}, KERNEL_OK};
    for (const auto& col : cols) {
        for (const auto& e : col) {
            m.rows.push_back(e.first);
            m.values.push_back(e.second);
        }
        // The running total is pushed once per column, including empty ones, which repeat the
        // previous offset. With the initial 0 this yields npts + 1 entries.
        m.colstart.push_back(m.rows.size());
    }
    return m;
}

TEST(AssembleCollocation, ParallelFillEqualsTheFillInSiteOrder)
{
    std::mt19937_64 rng(2024);
    // The generator is captured by reference and shared by the cases, so each case draws from
    // where the one before stopped. Reordering or adding cases changes the sites of those that
    // follow.
    const auto random_in = [&rng](const SplineParams& sp, int32_t n) {
        std::uniform_real_distribution<double> site(sp.tmin, sp.tmax);
        std::vector<double> t(n);
        for (double& x : t) x = site(rng);
        return t;
    };
    const SplineParams few{-1.0, 4.0, 9, 1}, many{-1.0, 4.0, 1000, 1}, huge{-1.0, 4.0, 300000, 1};
    const struct {
        const char* what;
        SplineParams sp;
        std::function<std::vector<double>(const SplineParams&)> sites;
    } cases[] = {
        {"one chunk", many, [&](const SplineParams& sp) { return random_in(sp, 4096); }},
        {"random, many batches", many, [&](const SplineParams& sp) { return random_in(sp, 200001); }},
        {"few columns, many batches", few, [&](const SplineParams& sp) { return random_in(sp, 100000); }},
        {"ascending", many, [&](const SplineParams& sp) {
             std::vector<double> t = random_in(sp, 150000);
             std::sort(t.begin(), t.end());
             return t;
         }},
        {"descending", many, [&](const SplineParams& sp) {
             std::vector<double> t = random_in(sp, 150000);
             // Sorting through reverse iterators puts the largest site first, giving descending
             // input.
             std::sort(t.rbegin(), t.rend());
             return t;
         }},
        {"one interval, ends of the domain", many, [&](const SplineParams& sp) {
             std::vector<double> t(90000, 0.5 * (sp.tmin + sp.tmax));
             // Nearly all sites sit at the midpoint 1.5, so four columns receive most of the
             // entries. Every seventh site goes to a bound instead, to tmin for odd i and to tmax
             // for even i.
             for (size_t i = 0; i < t.size(); i += 7) t[i] = i % 2 ? sp.tmin : sp.tmax;
             return t;
         }},
        {"more columns than sites", huge, [&](const SplineParams& sp) { return random_in(sp, 50000); }},
    };
    for (const auto& c : cases) {
        const std::vector<double> t = c.sites(c.sp);
        const int32_t n = static_cast<int32_t>(t.size());
        for (int32_t dt : {0, 2}) {
            // The batch count in the trace is n divided by the batch size, rounded up, so a
            // failure shows whether the call was split at all.
            SCOPED_TRACE(::testing::Message() << c.what << ", dt = " << dt << ", "
                                              << (n + collocation_batch_sites(n, c.sp.npts) - 1) /
                                                     collocation_batch_sites(n, c.sp.npts)
                                              << " batches");
            const Csc m = assemble(c.sp, t, dt);
            const Csc ref = fill_in_site_order(c.sp, t, dt);
            ASSERT_EQ(m.status, KERNEL_OK);
            // The offsets and rows are compared before the values, so that a layout fault is
            // reported as such and the entry loop below only runs over matching positions.
            ASSERT_EQ(m.colstart, ref.colstart);
            ASSERT_EQ(m.rows, ref.rows);
            for (size_t p = 0; p < ref.values.size(); ++p) {
                ASSERT_TRUE(same_double(m.values[p], ref.values[p])) << "entry " << p;
            }
        }
    }
}

TEST(AssembleCollocation, BatchesAreWholeBlocksAndScratchStaysWithinFourBytesPerSite)
{
    const struct {
        int32_t n, npts;
    } cases[] = {{1, 7},           {4096, 1000},      {100000, 9},
                 {1000000, 1000},  {50000, 300000},   {3000000, 20000},
                 {INT32_MAX, 7},   {INT32_MAX, INT32_MAX}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "n = " << c.n << ", npts = " << c.npts);
        const int32_t batch = collocation_batch_sites(c.n, c.npts);
        EXPECT_GT(batch, 0);
        EXPECT_EQ(batch % 256, 0);
        // The division rounds up and is done in 64 bits: for n = INT32_MAX, adding batch - 1 would
        // overflow a 32-bit sum.
        const int64_t batches = (static_cast<int64_t>(c.n) + batch - 1) / batch;
        const int64_t n = c.n, npts = c.npts;
        // Each batch is charged one four-byte count per column, so this says batches may not
        // exceed n / npts + 1. For 50000 sites and 300000 columns that is 1.17, which forces a
        // single batch. For 100000 sites and 9 columns it allows over 11000.
        EXPECT_LE(batches * npts * 4, 4 * n + 4 * npts);
        // The memory limit alone would be met by a single batch, so large calls with at least 16
        // sites per column must also be split into 16 or more, enough to share among threads.
        if (n >= 100000 && n >= 16 * npts) {
            EXPECT_GE(batches, 16);
        }
    }

    // Measured on a call: the counts are all the scratch there is.
    const SplineParams sp{0.0, 1.0, 1000, 1};
    std::vector<double> t(400000);
    // 7919 shares no factor with 400000, so i * 7919 modulo the size visits each value once. The
    // sites are distinct, scattered over [0, 1) and reproducible without a random generator.
    for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<double>((i * 7919) % t.size()) / t.size();
    scratch_reset_peak();
    const size_t before = scratch_peak_bytes();
    ASSERT_EQ(assemble(sp, t, 0).status, KERNEL_OK);
    // The limit here is 1600000 bytes, equal to 400 sets of 1000 four-byte counts. Per-site arrays
    // of u and interval indices, at 12 bytes a site, would exceed it.
    EXPECT_LE(scratch_peak_bytes() - before, 4 * t.size());
}

// ---------------------------------------------------------------------------
// Refusals.

TEST(AssembleCollocation, SiteOutsideTheDomainWritesNothingWhereverItStands)
{
    const struct {
        const char* what;
        // The rounding case needs 6 control points. Its three intervals have h = 1/3, which rounds
        // slightly down, so the largest double below 1 divided by h rounds up to 3, one past the
        // last interval index 2. With 7 points h = 0.25 is exact and this does not happen.
        int32_t npts;
        double bad;
    } cases[] = {
        {"below tmin", 7, -0.25},
        {"just below tmin", 7, std::nextafter(0.0, -1.0)},
        {"above tmax", 7, 1.25},
        {"just above tmax", 7, std::nextafter(1.0, 2.0)},
        {"+inf", 7, kInf},
        {"-inf", 7, -kInf},
        {"NaN", 7, kNaN},
        // The largest double below tmax locates at the interval count.
        {"quotient rounded up", 6, std::nextafter(1.0, 0.0)},
    };
    for (const auto& c : cases) {
        // The bad site stands first, in the middle or last among nine. In the later positions
        // valid sites precede it, so the test fails if the kernel writes entries while it is still
        // checking sites.
        for (size_t pos : {0, 4, 8}) {
            SCOPED_TRACE(::testing::Message() << c.what << ", position " << pos);
            std::vector<double> t = {0.0, 0.1, 0.2, 0.3, 0.5, 0.6, 0.7, 0.9, 1.0};
            t[pos] = c.bad;
            for (int32_t dt = 0; dt <= 3; ++dt) {
                const Csc m = assemble(SplineParams{0.0, 1.0, c.npts, 1}, t, dt);
                EXPECT_EQ(m.status, KERNEL_SITE_OUTSIDE);
                expect_untouched(m);
            }
        }
    }
}

TEST(AssembleCollocation, SiteOutsideInAnyBatchOfALargeCallWritesNothing)
{
    const SplineParams sp{0.0, 1.0, 50, 1};
    const int32_t n = 300000;
    // In a call of this size the three positions fall near the start, middle and end of the work.
    // A batch that finds the bad site must stop the whole call, including the columns that other
    // batches would fill.
    for (int32_t pos : {0, n / 2, n - 1}) {
        std::vector<double> t(n);
        for (int32_t i = 0; i < n; ++i) t[i] = static_cast<double>(i) / n;
        t[pos] = kNaN;
        const Csc m = assemble(sp, t, 1);
        EXPECT_EQ(m.status, KERNEL_SITE_OUTSIDE) << "position " << pos;
        expect_untouched(m);
    }
}

TEST(AssembleCollocation, TooFewControlPointsRefuseEverySite)
{
    // These counts give zero or negative numbers of intervals, so even sites on the bounds have
    // nowhere to go. For npts = 0 the only column offset is the leading 0.
    for (int32_t npts : {3, 2, 1, 0}) {
        for (double t : {0.0, 0.5, 1.0}) {
            const Csc m = assemble(SplineParams{0.0, 1.0, npts, 1}, {t}, 0);
            EXPECT_EQ(m.status, KERNEL_SITE_OUTSIDE) << "npts = " << npts << ", t = " << t;
            expect_untouched(m);
        }
    }
}

TEST(AssembleCollocation, DomainWithoutIntervalsIsRefusedWhateverTheSites)
{
    for (const auto& d : kt::kInvalidDomains) {
        const SplineParams sp{d.tmin, d.tmax, 7, 1};
        const struct {
            const char* what;
            // The domain check takes precedence: these sites would often be outside as well, yet
            // the status must be KERNEL_BAD_DOMAIN. It also applies with no sites at all, unlike
            // too few control points, which are accepted in that case.
            std::vector<double> t;
        } calls[] = {
            {"no sites", {}},
            {"sites on the bounds", {d.tmin, d.tmax}},
            {"finite sites", {-1.0, 0.0, 0.5, 1.0, 2.0, 1e300}},
        };
        for (const auto& c : calls) {
            for (int32_t dt = 0; dt <= 3; ++dt) {
                SCOPED_TRACE(::testing::Message() << d.what << ", " << c.what << ", dt = " << dt);
                const Csc m = assemble(sp, c.t, dt);
                EXPECT_EQ(m.status, KERNEL_BAD_DOMAIN);
                expect_untouched(m);
            }
        }
    }
}

TEST(AssembleCollocation, UnsupportedOrderWritesNothing)
{
    // Both sites are valid for kUnit, so the order is the only ground for refusal. The two extreme
    // values check that the order is tested before it is used as an index or exponent.
    for (int32_t dt : {-1, 4, INT32_MIN, INT32_MAX}) {
        const Csc m = assemble(kUnit, {0.25, 0.5}, dt);
        EXPECT_EQ(m.status, KERNEL_BAD_ORDER) << "dt = " << dt;
        expect_untouched(m);
    }
}

}  // namespace
