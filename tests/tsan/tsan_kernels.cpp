// The kernels called from several threads at once, each call running its
// own team of 4 OpenMP threads, under ThreadSanitizer. Every result must be
// bit for bit the one of the same call made alone, and TSan must report
// nothing. With --planted-race two threads locate into the same output
// arrays: the run script requires TSan to report that, which shows that it
// sees the kernels' worker threads at all.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "basis/collocation.h"
#include "grid/grid_adjoint.h"
#include "fit/fit_spline.h"
#include "gridfit/factor_solve.h"
#include "gridfit/grid_normal.h"
#include "grid/grid_axes.h"
#include "grid/grid_basis.h"
#include "grid/grid_eval.h"
#include "core/kernel_status.h"
#include "core/locate.h"
#include "interp/interp_grid.h"
#include "localize/localize_sites.h"
#include "sample/eval_spline.h"

namespace {

// A run makes kCallers x kRounds = 48 calls of compute on top of the lone reference call, so
// raising either constant lengthens the run in proportion.
constexpr int kCallers = 6;       // concurrent callers, each with a team of 4
constexpr int kRounds = 8;        // calls of every kernel per caller
// interp_grid_problem divides this by 200 and needs exactly 100 x 100 samples of 2 components, so
// a new value must be matched there and in the slab copy of compute.
constexpr int32_t kSites = 20000; // several chunks of the per-site loops
constexpr int kOrders = 4;

// tmin -1, tmax 2, 40 control points of 3 components.
const SplineParams kSpline{-1.0, 2.0, 40, 3};

// A 3-D grid spline of 3 components over [-1, 2] x [0, 1] x [0, 3].
GridParams grid_spline()
{
    // The braces value-initialise the struct, so members not set below do not hold indeterminate
    // values.
    GridParams g{};
    g.dims = 3;
    g.valdim = 3;
    const double lo[3] = {-1.0, 0.0, 0.0}, hi[3] = {2.0, 1.0, 3.0};
    const int32_t n[3] = {12, 9, 10};
    for (int j = 0; j < 3; ++j) {
        g.tmin[j] = lo[j];
        g.tmax[j] = hi[j];
        g.npts[j] = n[j];
    }
    return g;
}
// Built once before main and const from then on, so the callers can read it without a lock. Its
// sizes 12, 9 and 10 are also written out as literals in make_inputs and compute, and the two must
// agree.
const GridParams kGrid = grid_spline();

// One instance is shared by reference between the callers. It is filled before the first thread
// starts and only read afterwards, which is why it needs no lock.
struct Inputs {
    std::vector<double> grid_ctrlpts;   // 3 x 12 x 9 x 10
    std::vector<double> grid_points;    // 3 x kSites, some outside
    std::vector<double> grid_inside;    // 3 x kSites, all inside
    std::vector<double> grid_axes[3];
    std::vector<double> ctrlpts;
    std::vector<double> sites;         // domain, edges, outside, NaN, inf
    std::vector<double> domain_sites;  // only sites of the domain
};

// Draws come from one generator in a fixed order, so adding or moving a draw changes the inputs
// that follow it.
Inputs make_inputs()
{
    Inputs in;
    // A constant seed gives the same inputs on every run, so a difference can be looked for again
    // with the same numbers.
    uint64_t state = 0x9e3779b97f4a7c15ull;
    const auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The shift keeps the upper 53 of 64 bits, as many as a double holds exactly, and the
        // divisor is 2^53. The largest quotient is therefore (2^53 - 1) / 2^53, still below 1.
        return static_cast<double>(state >> 11) / 9007199254740992.0;  // [0, 1)
    };
    for (int i = 0; i < kSpline.valdim * kSpline.npts; ++i) {
        in.ctrlpts.push_back(next() * 20.0 - 10.0);
    }
    for (int i = 0; i < 3 * 12 * 9 * 10; ++i) {
        in.grid_ctrlpts.push_back(next() * 2.0 - 1.0);
    }
    for (int32_t i = 0; i < kSites; ++i) {
        for (int j = 0; j < 3; ++j) {
            const double x = kGrid.tmin[j] + next() * (kGrid.tmax[j] - kGrid.tmin[j]);
            in.grid_inside.push_back(x);
            // Three of every 41 sites leave the grid, each in a single coordinate: site 0 in the
            // first, site 1 in the second, site 2 in the third, then site 41 in the first again.
            // The others equal their grid_inside twin, since both take the same draw.
            in.grid_points.push_back(i % 41 == j ? kGrid.tmax[j] + 0.5 : x);
        }
    }
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 40; ++i) {
            // Dividing by 39 rather than 40 puts the last of the 40 values on tmax itself: on the
            // first axis, i = 39 gives -1 + 3 * 39 / 39 = 2.
            in.grid_axes[j].push_back(kGrid.tmin[j] + (kGrid.tmax[j] - kGrid.tmin[j]) * i / 39.0);
        }
    }
    const double width = kSpline.tmax - kSpline.tmin;
    for (int32_t i = 0; i < kSites; ++i) {
        const double x = kSpline.tmin + next() * width;
        // The test for 97 comes first, so site 0, which passes both tests, goes to tmax. Site 89
        // goes to tmin and site 97 to tmax. Both ends are thus hit exactly, which random draws
        // would hardly do.
        in.domain_sites.push_back(i % 97 == 0 ? kSpline.tmax : i % 89 == 0 ? kSpline.tmin : x);
        switch (i % 50) {
        case 0: in.sites.push_back(kSpline.tmin - next()); break;
        case 1: in.sites.push_back(kSpline.tmax + next()); break;
        case 2: in.sites.push_back(std::numeric_limits<double>::quiet_NaN()); break;
        case 3: in.sites.push_back(i % 2 ? INFINITY : -INFINITY); break;
        case 4: in.sites.push_back(kSpline.tmax); break;
        // Remainders 5 to 49 end here, so 45 of every 50 sites, 18000 of the 20000, are ordinary
        // ones inside the domain.
        default: in.sites.push_back(x); break;
        }
    }
    return in;
}

// What one round of calls produces: every kernel, every order.
struct Results {
    // Arrays with kOrders elements hold one result for each derivative order from 0 to 3.
    std::vector<double> values[kOrders];
    std::vector<double> coll_values[kOrders];
    std::vector<uint64_t> coll_rows[kOrders];
    std::vector<uint64_t> coll_starts[kOrders];
    std::vector<double> located_u;
    std::vector<int32_t> located_index;
    std::vector<double> localized_u;
    std::vector<double> interp_long_line;  // a line long enough to be solved in joined segments
    std::vector<double> interp_2d;  // a periodic and clamped 2-D grid, valdim 2
    // The grid kernels.
    std::vector<double> grid_values, grid_jacobian, grid_det, grid_axes_values, grid_basis_values,
        grid_adjoint;
    std::vector<uint64_t> grid_basis_rows, grid_basis_starts;
    // The normal equations of a fit and the energy matrix.
    std::vector<double> normal_values, normal_rhs, energy_values;
    std::vector<double> factor_solution;
    // Fits: least squares with info, smoothing with a given lambda on
    // random-order sites (the sorted path of the reduction), closed by GCV.
    std::vector<double> fit_ctrlpts[3];
    std::vector<double> fit_info[3];
    std::vector<uint64_t> normal_rows, normal_starts;
    // Statuses are joined with OR, which never clears a bit, so a success later in the round
    // cannot hide an earlier failure.
    int32_t status = KERNEL_OK;
};

// Interpolation problems: samples of the sites as a line, and as a grid.
InterpProblem interp_line_problem()
{
    InterpProblem p = InterpProblem();
    p.axes = 1;
    p.valdim = 1;
    p.samples[0] = kSites;
    p.ends[0] = INTERP_NOT_A_KNOT;
    p.spacing[0] = 1.0;
    return p;
}

InterpProblem interp_grid_problem()
{
    InterpProblem p = InterpProblem();
    p.axes = 2;
    p.valdim = 2;
    // 2 components x 100 x 100 samples use up the 20000 domain sites exactly. With more samples
    // the kernel would be told of data beyond the end of the array.
    p.samples[0] = 100;
    p.samples[1] = kSites / 200;
    p.ends[0] = INTERP_CLAMPED;
    p.ends[1] = INTERP_PERIODIC;
    p.spacing[0] = 1.0;
    p.spacing[1] = 0.5;
    return p;
}

// Serves both the lone reference and the concurrent rounds, so the two differ only in what runs
// beside them. It writes to r and to its own locals and reads in; a static or shared scratch
// buffer here would be a race of the test's own making.
void compute(const Inputs& in, Results& r)
{
    const size_t n = in.sites.size();
    for (int dt = 0; dt < kOrders; ++dt) {
        r.values[dt].assign(n * kSpline.valdim, 0.0);
        r.status |= eval_spline(kSpline, in.ctrlpts.data(), in.sites.data(), kSites,
                                r.values[dt].data(), dt);
        // Room for 4 entries at each site, 80000 in all, with npts + 1 = 41 starts, the last one
        // closing the final column.
        r.coll_values[dt].assign(4 * n, 0.0);
        r.coll_rows[dt].assign(4 * n, 0);
        r.coll_starts[dt].assign(kSpline.npts + 1, 0);
        r.status |= assemble_collocation(kSpline, in.domain_sites.data(), kSites, dt,
                                         r.coll_values[dt].data(), r.coll_rows[dt].data(),
                                         r.coll_starts[dt].data());
    }
    r.located_u.assign(n, 0.0);
    r.located_index.assign(n, 0);
    // No status is taken from this call or from localize_sites, so a fault in either can show only
    // as a difference in its arrays.
    locate_sites(kSpline.tmin, kSpline.tmax, kSpline.npts, in.sites.data(), kSites,
                 r.located_u.data(), r.located_index.data());
    r.localized_u.assign(n, 0.0);
    localize_sites(kSpline.tmin, kSpline.tmax, kSpline.npts, in.sites.data(), kSites,
                   r.localized_u.data());
    // The domain sites as samples (the grid's periodic axis of 100 lines
    // of 2 x 100 ends where it starts).
    const InterpProblem line = interp_line_problem();
    r.interp_long_line.assign(static_cast<size_t>(interp_ctrlpts_count(line)), 0.0);
    r.status |= interp_grid(line, in.domain_sites.data(), r.interp_long_line.data());
    const InterpProblem grid = interp_grid_problem();
    // The periodic ends are patched in a copy, because in is being read by the other callers at
    // the same moment.
    std::vector<double> samples(in.domain_sites);
    const size_t slab = 2 * 100;
    // The first 200 doubles, one line of 100 samples of 2 components, overwrite positions 19800 to
    // 19999.
    std::copy(samples.begin(), samples.begin() + slab, samples.end() - slab);
    r.interp_2d.assign(static_cast<size_t>(interp_ctrlpts_count(grid)), 0.0);
    r.status |= interp_grid(grid, samples.data(), r.interp_2d.data());

    const RealData ctrl{in.grid_ctrlpts.data(), false};
    const RealData points{in.grid_points.data(), false};
    const RealData inside{in.grid_inside.data(), false};
    // Each axis gets a different order, so a mix-up of axes could not cancel out in the values.
    const int32_t dt[3] = {1, 0, 2};
    r.grid_values.assign(3 * n, 0.0);
    r.status |= grid_eval_points(kGrid, ctrl, points, kSites, dt, GridOut{r.grid_values.data(), nullptr, 3, false});
    // Nine doubles per site, 3 components by 3 axes, beside one determinant per site.
    r.grid_jacobian.assign(9 * n, 0.0);
    r.grid_det.assign(n, 0.0);
    r.status |= grid_gradient_points(kGrid, ctrl, points, kSites, RealOut{r.grid_jacobian.data(), false},
                                     RealOut{r.grid_det.data(), false});
    const RealData axes[3] = {{in.grid_axes[0].data(), false}, {in.grid_axes[1].data(), false},
                              {in.grid_axes[2].data(), false}};
    const int32_t counts[3] = {40, 40, 40};
    r.grid_axes_values.assign(3 * 40 * 40 * 40, 0.0);
    r.status |= grid_eval_axes(kGrid, ctrl, axes, counts, dt, GridOut{r.grid_axes_values.data(), nullptr, 3, false});
    // A site touches 4 basis functions on each axis, so 4 x 4 x 4 = 64 entries, or 1280000 for all
    // sites. The starts number 12 x 9 x 10 + 1 = 1081.
    r.grid_basis_values.assign(64 * n, 0.0);
    r.grid_basis_rows.assign(64 * n, 0);
    r.grid_basis_starts.assign(12 * 9 * 10 + 1, 0);
    r.status |= grid_assemble_basis(kGrid, inside, kSites, r.grid_basis_values.data(), r.grid_basis_rows.data(),
                                    r.grid_basis_starts.data());
    r.grid_adjoint.assign(in.grid_ctrlpts.size(), 0.0);
    // grid_points serves here as plain data, three values for each inside site, and not as
    // positions. The normal equations below use it in the same way.
    r.status |= grid_adjoint(kGrid, inside, kSites, RealData{in.grid_points.data(), false},
                             RealOut{r.grid_adjoint.data(), false});
    const size_t entries = static_cast<size_t>(grid_normal_entries(kGrid));
    const size_t ctrl_count = 12 * 9 * 10;
    r.normal_values.assign(entries, 0.0);
    r.normal_rows.assign(entries, 0);
    r.normal_starts.assign(ctrl_count + 1, 0);
    r.normal_rhs.assign(ctrl_count * 3, 0.0);
    const GridNormalProblem fit{kGrid, inside, kSites, in.grid_points.data(), nullptr};
    r.status |= grid_normal_equations(fit, r.normal_values.data(), r.normal_rows.data(), r.normal_starts.data(),
                                      r.normal_rhs.data())
                    .status;
    // The capacity found for the normal matrix is used again for the energy matrix. Its rows and
    // starts go to local arrays, and only the values are kept for the comparison.
    r.energy_values.assign(entries, 0.0);
    std::vector<uint64_t> energy_rows(entries), energy_starts(ctrl_count + 1);
    r.status |= grid_energy_matrix(kGrid, r.energy_values.data(), energy_rows.data(), energy_starts.data());
    // Solves with a banded upper triangular factor: 9 right-hand sides,
    // two groups of four on the team and one alone.
    const int64_t band = 30;
    std::vector<double> fv;
    std::vector<uint64_t> fr, fc{0};
    for (int64_t j = 0; j < static_cast<int64_t>(ctrl_count); ++j) {
        // Column j holds rows max(0, j - 30) to j in rising order with the diagonal last: column 0
        // has 1 entry, column 5 has 6, and from column 30 on each has 31.
        for (int64_t i = j >= band ? j - band : 0; i <= j; ++i) {
            fr.push_back(static_cast<uint64_t>(i));
            // Grid points lie between -1 and 3.5, so a diagonal entry is at least 2, while the at
            // most 30 others in its row add up to no more than 30 x 0.035 = 1.05. The factor
            // therefore cannot be singular and the solution stays moderate.
            fv.push_back(i == j ? 3.0 + in.grid_points[static_cast<size_t>(j)] : 0.01 * in.grid_points[static_cast<size_t>(i + j)]);
        }
        fc.push_back(fr.size());
    }
    // The right-hand sides, 9 x 1080 = 9720 values, are put where the solution is wanted, since
    // factor_solve works in place.
    r.factor_solution.assign(in.grid_points.begin(), in.grid_points.begin() + static_cast<long>(9 * ctrl_count));
    if (!factor_solve(static_cast<int64_t>(ctrl_count), fv.data(), fr.data(), fc.data(), r.factor_solution.data(), 9)) {
        r.status |= KERNEL_NO_MEMORY;
    }
    // The fit kernel: the domain sites with two components of samples (the
    // sites themselves and the grid points), ordered as they come.
    std::vector<double> samples2(2 * n);
    for (size_t i = 0; i < n; ++i) {
        samples2[2 * i] = in.domain_sites[i];
        samples2[2 * i + 1] = in.grid_inside[i];
    }
    const FitProblem fits[3] = {
        {kSpline.tmin, kSpline.tmax, 30, 2, in.domain_sites.data(), samples2.data(), nullptr, kSites, 0.0, false, false, true},
        {kSpline.tmin, kSpline.tmax, 400, 2, in.domain_sites.data(), samples2.data(), nullptr, kSites, 1e-3, false, false, false},
        {kSpline.tmin, kSpline.tmax, 60, 2, in.domain_sites.data(), samples2.data(), nullptr, kSites, 0.0, true, true, true},
    };
    for (int f = 0; f < 3; ++f) {
        double wmax = 1.0;
        // Screening comes first, and its result and wmax are handed on to fit_spline. A fit that
        // is refused skips the solve and leaves its control points at zero, but its info row is
        // still written.
        FitResult result = screen_fit(fits[f], wmax);
        r.fit_ctrlpts[f].assign(static_cast<size_t>(2 * fits[f].npts), 0.0);
        if (result.status == FIT_OK) {
            FitMemory memory(INFINITY);
            fit_spline(fits[f], wmax, memory, r.fit_ctrlpts[f].data(), result);
        }
        r.fit_info[f].assign(FIT_INFO_LENGTH, 0.0);
        fit_info_row(result, r.fit_info[f].data());
        if (result.status != FIT_OK) {
            r.status |= KERNEL_NO_MEMORY;  // any failure: the reference run reports it
        }
    }
}

// Compares bytes and not numbers: equal NaN patterns count as the same, which == would deny, and
// 0.0 differs from -0.0. The sizes are compared first so that memcmp cannot read past the shorter
// array. T must have no padding bytes.
template <class T>
bool same(const std::vector<T>& a, const std::vector<T>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// Names of the arrays that differ from the reference, or "" when none does.
std::string differences(const Results& r, const Results& ref)
{
    std::string diff;
    for (int dt = 0; dt < kOrders; ++dt) {
        const std::string order = " (order " + std::to_string(dt) + ")";
        if (!same(r.values[dt], ref.values[dt])) diff += " eval_spline" + order;
        if (!same(r.coll_values[dt], ref.coll_values[dt]) || !same(r.coll_rows[dt], ref.coll_rows[dt]) ||
            !same(r.coll_starts[dt], ref.coll_starts[dt])) {
            diff += " assemble_collocation" + order;
        }
    }
    if (!same(r.located_u, ref.located_u) || !same(r.located_index, ref.located_index)) {
        diff += " locate_sites";
    }
    if (!same(r.localized_u, ref.localized_u)) diff += " localize_sites";
    if (!same(r.interp_long_line, ref.interp_long_line)) diff += " interp_grid (line)";
    if (!same(r.interp_2d, ref.interp_2d)) diff += " interp_grid (grid)";
    if (!same(r.grid_values, ref.grid_values)) diff += " grid_eval_points";
    if (!same(r.grid_jacobian, ref.grid_jacobian) || !same(r.grid_det, ref.grid_det)) {
        diff += " grid_gradient_points";
    }
    if (!same(r.grid_axes_values, ref.grid_axes_values)) diff += " grid_eval_axes";
    if (!same(r.grid_basis_values, ref.grid_basis_values) || !same(r.grid_basis_rows, ref.grid_basis_rows) ||
        !same(r.grid_basis_starts, ref.grid_basis_starts)) {
        diff += " grid_assemble_basis";
    }
    if (!same(r.grid_adjoint, ref.grid_adjoint)) diff += " grid_adjoint";
    if (!same(r.normal_values, ref.normal_values) || !same(r.normal_rows, ref.normal_rows) ||
        !same(r.normal_starts, ref.normal_starts) || !same(r.normal_rhs, ref.normal_rhs)) {
        diff += " grid_normal_equations";
    }
    if (!same(r.energy_values, ref.energy_values)) diff += " grid_energy_matrix";
    if (!same(r.factor_solution, ref.factor_solution)) diff += " factor_solve";
    for (int f = 0; f < 3; ++f) {
        if (!same(r.fit_ctrlpts[f], ref.fit_ctrlpts[f]) || !same(r.fit_info[f], ref.fit_info[f])) {
            diff += " fit_spline (fit " + std::to_string(f) + ")";
        }
    }
    // Tested against KERNEL_OK and not against ref, because run_concurrent goes on only with a
    // reference whose status is KERNEL_OK.
    if (r.status != KERNEL_OK) diff += " status";
    return diff;
}

int run_concurrent()
{
    const Inputs in = make_inputs();
    Results reference;
    compute(in, reference);
    // Stops before any thread starts, as agreement with a failed reference would prove nothing.
    if (reference.status != KERNEL_OK) {
        std::fprintf(stderr, "tsan kernels: a kernel failed on its own (status %d)\n", reference.status);
        return 1;
    }

    // Sized before the threads start and never resized, so each caller can write its own element
    // without a lock. The main thread reads them only after the joins.
    std::vector<std::string> found(kCallers);
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
        // c is captured by value because the loop changes it while earlier threads run. The
        // objects captured by reference outlive the threads, which are joined below.
        callers.emplace_back([&in, &reference, &found, c] {
            for (int round = 0; round < kRounds; ++round) {
                Results mine;
                compute(in, mine);
                const std::string diff = differences(mine, reference);
                // Keeps the first differing round only. The caller still finishes its rounds, so
                // the load on the others does not drop.
                if (!diff.empty() && found[c].empty()) {
                    found[c] = "round " + std::to_string(round) + ":" + diff;
                }
            }
        });
    }
    for (std::thread& t : callers) {
        t.join();
    }
    int failed = 0;
    for (int c = 0; c < kCallers; ++c) {
        if (!found[c].empty()) {
            std::fprintf(stderr, "tsan kernels: caller %d differs from the lone call, %s\n", c,
                         found[c].c_str());
            ++failed;
        }
    }
    // The terms follow compute: two kernels at 4 orders, locating and localizing, two
    // interpolations, five grid kernels, normal equations and energy matrix, one factor solve,
    // three fits. That is 23 calls a round and 6 x 8 x 23 = 1104 in all. A kernel added to compute
    // must be added here too.
    const int calls = kCallers * kRounds * (2 * kOrders + 2 + 2 + 5 + 2 + 1 + 3);
    std::printf("tsan kernels: %d kernel calls from %d threads at once (%d sites each, 4 OpenMP "
                "threads per call): %s\n",
                calls, kCallers, kSites, failed == 0 ? "all identical to the lone calls" : "DIFFERENT");
    return failed == 0 ? 0 : 1;
}

// Two callers write the same output arrays: a real race.
int run_planted_race()
{
    const Inputs in = make_inputs();
    std::vector<double> u(in.sites.size());
    std::vector<int32_t> index(in.sites.size());
    std::vector<std::thread> callers;
    for (int c = 0; c < 2; ++c) {
        // Capturing u and index by reference is what plants the race. Both callers pass the same
        // sites, so the arrays themselves may look right and are not examined; the evidence is
        // TSan's report alone.
        callers.emplace_back([&] {
            locate_sites(kSpline.tmin, kSpline.tmax, kSpline.npts, in.sites.data(), kSites,
                         u.data(), index.data());
        });
    }
    for (std::thread& t : callers) {
        t.join();
    }
    std::printf("tsan kernels: planted race ran\n");
    return 0;
}

}  // namespace

// Exit status 0 means that all results were identical or that the planted race ran, 1 a difference
// or a failed lone call, and 2 wrong arguments.
int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--planted-race") == 0) {
        return run_planted_race();
    }
    if (argc != 1) {
        std::fprintf(stderr, "usage: %s [--planted-race]\n", argv[0]);
        return 2;
    }
    return run_concurrent();
}
