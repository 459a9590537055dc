// Site locator (interval index and local parameter) and the u-only
// localizer that serves the one-output localization call.
#include <cmath>
#include <random>
#include <vector>

#include "core/locate.h"
#include "localize/localize_sites.h"
#include "test_support.h"

namespace {

using kt::kInf;
using kt::kNaN;
using kt::same_double;

struct Located {
    std::vector<double> u;
    std::vector<int32_t> index;
};

Located locate(double tmin, double tmax, int32_t npts, const std::vector<double>& t)
{
    const int32_t n = static_cast<int32_t>(t.size());
    Located r{std::vector<double>(t.size(), kt::kSentinel),
              std::vector<int32_t>(t.size(), kt::kSentinelInt)};
    locate_sites(tmin, tmax, npts, t.data(), n, r.u.data(), r.index.data());
    return r;
}

std::vector<double> localize(double tmin, double tmax, int32_t npts, const std::vector<double>& t)
{
    std::vector<double> u(t.size(), kt::kSentinel);
    localize_sites(tmin, tmax, npts, t.data(), static_cast<int32_t>(t.size()), u.data());
    return u;
}

// ---------------------------------------------------------------------------
// locate_sites on a regular domain.

struct LocateCase {
    const char* what;
    double t;
    int32_t index;
    double u;
};

TEST(LocateSites, SevenPointsFourIntervals)
{
    // tmin 0, tmax 1, npts 7: h = 0.25, every quotient below is exact.
    const LocateCase cases[] = {
        {"tmax: end of the last interval", 1.0, 3, 1.0},
        {"tmin", 0.0, 0, 0.0},
        {"-0 keeps its sign through q - k", -0.0, 0, -0.0},
        {"inner knot", 0.5, 2, 0.0},
        {"mid interval", 0.375, 1, 0.5},
        {"just below tmax", std::nextafter(1.0, 0.0), 3, 1.0 - 0x1p-51},
        {"just above tmax", std::nextafter(1.0, 2.0), 4, 0x1p-50},
        {"below tmin", -0.5, -1, -2.0},
        {"above tmax", 1.5, 4, 2.0},
        {"+inf", kInf, 4, kInf},
        {"-inf", -kInf, -1, -kInf},
        {"NaN", kNaN, kNanSiteIndex, kNaN},
    };
    std::vector<double> t;
    for (const auto& c : cases) t.push_back(c.t);
    const Located r = locate(0.0, 1.0, 7, t);
    for (size_t i = 0; i < t.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(r.index[i], cases[i].index);
        EXPECT_TRUE(same_double(r.u[i], cases[i].u));
    }
}

TEST(LocateSites, QuotientRoundedUpToIntervalCount)
{
    // npts 6: h is the double nearest 1/3, and the largest double below tmax
    // divides to exactly 3.0, the interval count: a site outside the domain
    // as far as every consumer is concerned.
    const Located r = locate(0.0, 1.0, 6, {std::nextafter(1.0, 0.0)});
    EXPECT_EQ(r.index[0], 3);
    EXPECT_TRUE(same_double(r.u[0], 0.0));
}

TEST(LocateSites, NoSitesWriteNothing)
{
    const double t[1] = {0.5};
    for (int32_t n : {0, -1, INT32_MIN}) {
        double u[1] = {kt::kSentinel};
        int32_t index[1] = {kt::kSentinelInt};
        locate_sites(0.0, 1.0, 7, t, n, u, index);
        EXPECT_TRUE(same_double(u[0], kt::kSentinel)) << "n = " << n;
        EXPECT_EQ(index[0], kt::kSentinelInt) << "n = " << n;
    }
}

// ---------------------------------------------------------------------------
// Both locators on the same sites, including degenerate domains.

struct DomainCase {
    const char* what;
    double tmin, tmax;
    int32_t npts;
    double t;
    int32_t index;      // locate_sites
    double u_locate;    // locate_sites: q - k
    double u_localize;  // localize_sites: q - floor(q)
};

constexpr double kTiny = 0x1p-1074;  // smallest subnormal

const DomainCase kDomainCases[] = {
    // tmin 0, tmax 1, npts 5: two intervals, h = 0.5.
    {"below", 0.0, 1.0, 5, -0.25, -1, -0.5, -0.5},
    {"tmin", 0.0, 1.0, 5, 0.0, 0, 0.0, 0.0},
    {"inside first", 0.0, 1.0, 5, 0.3, 0, 0.6, 0.6},
    {"knot", 0.0, 1.0, 5, 0.5, 1, 0.0, 0.0},
    {"inside second", 0.0, 1.0, 5, 0.75, 1, 0.5, 0.5},
    {"tmax", 0.0, 1.0, 5, 1.0, 1, 1.0, 1.0},
    {"above", 0.0, 1.0, 5, 1.25, 2, 0.5, 0.5},
    {"NaN", 0.0, 1.0, 5, kNaN, kNanSiteIndex, kNaN, kNaN},
    // npts 30 on [0, 0.3]: tmax / h rounds down to 26.999999999999996, where
    // the formula alone gives u = 0.9999999999999964; tmax is u = 1.
    {"tmax, quotient below the count", 0.0, 0.3, 30, 0.3, 26, 1.0, 1.0},
    // The two formulas part only in the sign of a zero quotient.
    {"-0 site", 0.0, 1.0, 5, -0.0, 0, -0.0, 0.0},
    // tmin = tmax with four intervals: h = 0.
    {"h = 0, at both ends", 1.0, 1.0, 7, 1.0, 3, 1.0, 1.0},
    {"h = 0, below", 1.0, 1.0, 7, 0.0, -1, -kInf, -kInf},
    {"h = 0, above", 1.0, 1.0, 7, 2.0, 4, kInf, kInf},
    {"h = 0, NaN", 1.0, 1.0, 7, kNaN, kNanSiteIndex, kNaN, kNaN},
    // npts 3: no interval, h = +inf.
    {"h = inf, tmax", 0.0, 1.0, 3, 1.0, -1, 1.0, 1.0},
    {"h = inf, below", 0.0, 1.0, 3, -1.0, -1, -0.0, -0.0},
    {"h = inf, tmin", 0.0, 1.0, 3, 0.0, 0, 0.0, 0.0},
    {"h = inf, inside", 0.0, 1.0, 3, 0.5, 0, 0.0, 0.0},
    {"h = inf, above", 0.0, 1.0, 3, 2.0, 0, 0.0, 0.0},
    // Infinite sites on a finite positive h.
    {"+inf site", 0.0, 1.0, 5, kInf, 2, kInf, kInf},
    {"-inf site", 0.0, 1.0, 5, -kInf, -1, -kInf, -kInf},
    // tmax > tmin, but h rounds to zero: q = +inf strictly inside.
    {"h rounds to 0, inside", 0.0, 2 * kTiny, 1000, kTiny, kNanSiteIndex, kInf, kNaN},
};

TEST(LocalizeSites, AgreesWithLocateSitesOnDomainTable)
{
    for (const auto& c : kDomainCases) {
        SCOPED_TRACE(c.what);
        const Located r = locate(c.tmin, c.tmax, c.npts, {c.t});
        EXPECT_EQ(r.index[0], c.index);
        EXPECT_TRUE(same_double(r.u[0], c.u_locate));
        EXPECT_TRUE(same_double(localize(c.tmin, c.tmax, c.npts, {c.t})[0], c.u_localize));
    }
}

TEST(LocalizeSites, EqualsLocateSitesBitwiseOnRandomSites)
{
    std::mt19937_64 rng(20240611);
    std::uniform_real_distribution<double> lo(-50.0, 50.0), width(1e-3, 100.0);
    std::uniform_int_distribution<int32_t> npts_of(4, 2000);
    for (int trial = 0; trial < 20; ++trial) {
        const double tmin = lo(rng);
        const double tmax = tmin + width(rng);
        const int32_t npts = npts_of(rng);
        const double w = tmax - tmin;
        std::uniform_real_distribution<double> site(tmin - 0.5 * w, tmax + 0.5 * w);
        std::vector<double> t = {tmin, tmax, kInf, -kInf, kNaN,
                                 std::nextafter(tmax, -kInf), std::nextafter(tmax, kInf)};
        for (int i = 0; i < 10000; ++i) t.push_back(site(rng));

        const Located r = locate(tmin, tmax, npts, t);
        const std::vector<double> u = localize(tmin, tmax, npts, t);
        for (size_t i = 0; i < t.size(); ++i) {
            ASSERT_TRUE(same_double(u[i], r.u[i]))
                << "trial " << trial << ", site " << std::hexfloat << t[i];
        }
    }
}

TEST(LocalizeSites, NoSitesWriteNothing)
{
    const double t[1] = {0.5};
    for (int32_t n : {0, -1}) {
        double u[1] = {kt::kSentinel};
        localize_sites(0.0, 1.0, 7, t, n, u);
        EXPECT_TRUE(same_double(u[0], kt::kSentinel)) << "n = " << n;
    }
}

TEST(FloorExact, MatchesStdFloorBitForBit)
{
    const double two52 = 4503599627370496.0;
    std::vector<double> q = {0.0, -0.0, 0.3, -0.3, 0.5, -0.5, 0.7, -0.7, 1.0, -1.0, 2.5, -2.5,
                             3.5, -3.5, 1e15 + 0.5, -1e15 - 0.5, two52 - 0.5, -(two52 - 0.5),
                             two52, -two52, two52 + 1, 1e300, -1e300, kTiny, -kTiny,
                             std::nextafter(1.0, 0.0), -std::nextafter(1.0, 0.0),
                             2147483647.5, -2147483648.5, kInf, -kInf, kNaN};
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> wide(-1e6, 1e6);
    for (int i = 0; i < 10000; ++i) q.push_back(wide(rng));
    // Vectorized as in the localizer, one by one, against std::floor.
    std::vector<double> out(q.size());
    for (size_t i = 0; i < q.size(); ++i) out[i] = floor_exact(q[i]);
    for (size_t i = 0; i < q.size(); ++i) {
        ASSERT_TRUE(same_double(out[i], std::floor(q[i]))) << std::hexfloat << "q = " << q[i];
        ASSERT_TRUE(same_double(floor_exact(q[i]), std::floor(q[i]))) << std::hexfloat << "q = " << q[i];
    }
}

}  // namespace
