// The kernels against each other on random splines, and against their own
// single-threaded runs.
#if defined(_OPENMP)
#include <omp.h>
#endif

#include <cmath>
#include <random>
#include <vector>

#include "basis/collocation.h"
#include "core/basis.h"
#include "core/kernel_status.h"
#include "core/locate.h"
#include "localize/localize_sites.h"
#include "sample/eval_spline.h"
#include "test_support.h"

namespace {

// Compares the evaluation and collocation kernels on seeded random splines and checks that thread
// count changes no result bit. The first test passes the same sites to both kernels through the
// two wrappers, then multiplies the column-compressed matrix by the control points and compares
// that with direct evaluation. The second runs the kernels with the default team, repeats them
// under a helper that holds nested loops to one thread, and also rebuilds the evaluation sum by
// hand. In the matrix, column c owns entries colstart[c] up to but not including colstart[c + 1],
// and rows holds their site indices.
struct Csc {
    std::vector<double> values;
    std::vector<uint64_t> rows;
    std::vector<uint64_t> colstart;
};

Csc collocation(const SplineParams& sp, const std::vector<double>& t, int32_t dt)
{
    // Each site has four basis weights, so values and rows take 4 * n entries. The extra colstart
    // element closes the last column's range.
    Csc m{std::vector<double>(4 * t.size()), std::vector<uint64_t>(4 * t.size()),
          std::vector<uint64_t>(sp.npts + 1, 0)};
    // EXPECT rather than ASSERT, because a fatal assertion cannot return from a function that
    // yields a value.
    EXPECT_EQ(assemble_collocation(sp, t.data(), static_cast<int32_t>(t.size()), dt,
                                   m.values.data(), m.rows.data(), m.colstart.data()),
              KERNEL_OK);
    return m;
}

std::vector<double> evaluate(const SplineParams& sp, const std::vector<double>& ctrlpts,
                             const std::vector<double>& t, int32_t dt)
{
    // Laid out site by site: component d of site i is at i * valdim + d.
    std::vector<double> v(t.size() * sp.valdim);
    EXPECT_EQ(eval_spline(sp, ctrlpts.data(), t.data(), static_cast<int32_t>(t.size()),
                          v.data(), dt),
              KERNEL_OK);
    return v;
}

TEST(CrossCheck, EvaluationEqualsCollocationTimesControlPoints)
{
    std::mt19937_64 rng(4242);
    std::uniform_real_distribution<double> lo(-100.0, 100.0), width(1e-2, 200.0), coef(-5.0, 5.0);
    // Four control points are the fewest that give an interval, since there are npts - 3 of them.
    std::uniform_int_distribution<int32_t> npts_of(4, 50), valdim_of(1, 4), n_of(1, 400);
    for (int trial = 0; trial < 60; ++trial) {
        const double tmin = lo(rng);
        // Braced initialisers are evaluated left to right, which fixes the order of the random
        // draws; tmin is drawn beforehand because tmax also needs it.
        const SplineParams sp{tmin, tmin + width(rng), npts_of(rng), valdim_of(rng)};
        const int64_t vd = sp.valdim;
        std::vector<double> ctrl(static_cast<size_t>(sp.npts) * vd);
        for (double& c : ctrl) c = coef(rng);
        std::uniform_real_distribution<double> site(sp.tmin, sp.tmax);
        // Both domain ends are put in by hand, as the half-open random range is not meant to
        // produce tmax.
        std::vector<double> t = {sp.tmin, sp.tmax};
        for (int i = n_of(rng); i > 0; --i) t.push_back(site(rng));
        const size_t n = t.size();

        // Unit control points turn evaluation into the dense collocation
        // matrix itself: both kernels must hold the same weights bit for bit.
        const SplineParams unit{sp.tmin, sp.tmax, sp.npts, sp.npts};
        std::vector<double> eye(static_cast<size_t>(sp.npts) * sp.npts, 0.0);
        for (int32_t p = 0; p < sp.npts; ++p) eye[static_cast<size_t>(p) * sp.npts + p] = 1.0;

        for (int32_t dt = 0; dt <= 3; ++dt) {
            SCOPED_TRACE(::testing::Message() << "trial " << trial << ", dt = " << dt);
            const Csc m = collocation(sp, t, dt);
            const std::vector<double> v = evaluate(sp, ctrl, t, dt);
            const std::vector<double> dense = evaluate(unit, eye, t, dt);

            // magnitude sums the absolute terms, so the tolerance follows the size of what was
            // added and not a result that may have cancelled. Terms 3 and -3 leave 0 but have
            // magnitude 6, which allows an error of 6e-12.
            std::vector<double> product(n * vd, 0.0), magnitude(n * vd, 0.0);
            std::vector<double> dense_csc(n * sp.npts, 0.0);
            for (int32_t c = 0; c < sp.npts; ++c) {
                for (uint64_t p = m.colstart[c]; p < m.colstart[c + 1]; ++p) {
                    const uint64_t j = m.rows[p];
                    // Positions without a stored entry stay 0, so the comparison below also
                    // requires evaluation to give 0 for control points that do not act on a site.
                    dense_csc[j * sp.npts + c] = m.values[p];
                    for (int64_t d = 0; d < vd; ++d) {
                        product[j * vd + d] += m.values[p] * ctrl[c * vd + d];
                        magnitude[j * vd + d] += std::fabs(m.values[p] * ctrl[c * vd + d]);
                    }
                }
            }
            for (size_t i = 0; i < n * vd; ++i) {
                ASSERT_NEAR(v[i], product[i], 1e-12 * magnitude[i]) << "element " << i;
            }
            for (size_t i = 0; i < n * sp.npts; ++i) {
                ASSERT_EQ(dense[i], dense_csc[i]) << "site " << i / sp.npts
                                                  << ", control point " << i % sp.npts;
            }
        }
    }
}

// Runs f with every parallel loop inside it on one thread: nested inside an
// active region whose level is the last one allowed, a loop gets a team of
// one.
template <class F>
void run_single_threaded(F f)
{
#if defined(_OPENMP)
    const int saved = omp_get_max_active_levels();
    // With one active level allowed, the two-thread region below uses it up, and loops that f
    // starts inside it get one thread.
    omp_set_max_active_levels(1);
#pragma omp parallel num_threads(2)
    {
#pragma omp single
        {
            // Probes the limit before f runs: a nested region asks for four threads and must get
            // one, otherwise the comparison would prove nothing.
            int team = 0;
#pragma omp parallel num_threads(4)
            team = omp_get_num_threads();
            EXPECT_EQ(team, 1);
            f();
        }
    }
    // The limit outlives this function, so the caller's value is put back.
    omp_set_max_active_levels(saved);
#else
    f();  // without OpenMP every loop runs on the calling thread
#endif
}

bool same_doubles(const std::vector<double>& a, const std::vector<double>& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Outside sites give NaN, which == would report as different even when both runs agree.
        if (!kt::same_double(a[i], b[i])) return false;
    }
    return true;
}

TEST(CrossCheck, ResultsDoNotDependOnTheDistributionOfWork)
{
    // Enough sites for many chunks on every thread of the team.
    const int32_t n = 100000;
    // 1003 control points make 1000 intervals, each 10.5 / 1000 = 0.0105 wide.
    const SplineParams sp{-3.0, 7.5, 1003, 3};
    std::mt19937_64 rng(99);
    std::uniform_real_distribution<double> coef(-1.0, 1.0), inside(sp.tmin, sp.tmax),
        around(sp.tmin - 1.0, sp.tmax + 1.0);
    std::vector<double> ctrl(static_cast<size_t>(sp.npts) * sp.valdim);
    for (double& c : ctrl) c = coef(rng);
    std::vector<double> in(n), mixed(n);
    for (int32_t i = 0; i < n; ++i) {
        in[i] = inside(rng);
        // Puts NaN at sites 0, 997, 1994 and so on, among sites up to 1 beyond either end of the
        // domain.
        mixed[i] = i % 997 == 0 ? kt::kNaN : around(rng);
    }

    const std::vector<double> par_eval = evaluate(sp, ctrl, mixed, 1);
    std::vector<double> par_u(n);
    localize_sites(sp.tmin, sp.tmax, sp.npts, mixed.data(), n, par_u.data());
    // Uses the in-domain sites, matching the wrapper's four entries per site.
    const Csc par_csc = collocation(sp, in, 2);

    std::vector<double> seq_eval, seq_u(n);
    Csc seq_csc;
    run_single_threaded([&] {
        seq_eval = evaluate(sp, ctrl, mixed, 1);
        localize_sites(sp.tmin, sp.tmax, sp.npts, mixed.data(), n, seq_u.data());
        seq_csc = collocation(sp, in, 2);
    });

    // The evaluation sum in its fixed order, site by site:
    // s * ((((0 + w0 P0) + w1 P1) + w2 P2) + w3 P3).
    std::vector<double> u(n), ref(par_eval.size());
    std::vector<int32_t> k(n);
    locate_sites(sp.tmin, sp.tmax, sp.npts, mixed.data(), n, u.data(), k.data());
    const double s = derivative_scale((sp.tmax - sp.tmin) / (sp.npts - 3), 1);
    for (int32_t i = 0; i < n; ++i) {
        BasisWeights bw;
        basis_d1(u[i], bw);
        for (int32_t d = 0; d < sp.valdim; ++d) {
            double acc = kt::kNaN;
            // Interval k uses control points k to k + 3, so the last valid k is npts - 4: here
            // 999, which reaches point 1002. Other sites keep the NaN.
            if (k[i] >= 0 && k[i] <= sp.npts - 4) {
                acc = 0.0;
                for (int j = 0; j < 4; ++j) acc = acc + bw.w[j] * ctrl[(k[i] + j) * sp.valdim + d];
                // Scaling comes after the whole sum; scaling each term instead could round
                // differently and break the bitwise match.
                acc = acc * s;
            }
            ref[static_cast<size_t>(i) * sp.valdim + d] = acc;
        }
    }

    EXPECT_TRUE(same_doubles(par_eval, ref));
    EXPECT_TRUE(same_doubles(par_eval, seq_eval));
    EXPECT_TRUE(same_doubles(par_u, seq_u));
    EXPECT_TRUE(same_doubles(par_csc.values, seq_csc.values));
    EXPECT_EQ(par_csc.rows, seq_csc.rows);
    EXPECT_EQ(par_csc.colstart, seq_csc.colstart);
}

}  // namespace
