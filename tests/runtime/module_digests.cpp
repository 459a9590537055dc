// A fixed table of calls of every module, each call's outputs reduced to
// the stand-in host's fingerprint (class, shape, sparse structure and every
// bit of the data) or to its error message, one line per call. Builds that
// must give the same bits (another OpenMP runtime, none, another operating
// system, another process around the module) print the same lines; the
// tests compare them with the default build's.
//
// The calls are large enough for every parallel loop to hand work to a
// team, and the fitting engine's calls take each of its ways of splitting
// the sites. Inputs come from integer arithmetic only, so that no
// difference between C libraries reaches them.
//
// Usage: module_digests MODULE_DIR MODULES_LIST SUFFIX
#include "mexhost_driver.h"

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

using namespace mexhost;

namespace {

struct Rng {
    uint64_t state;
    // SplitMix64; a double in [0, 1) from its top 53 bits.
    double unit()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return static_cast<double>(z >> 11) * 0x1.0p-53;
    }
};

// n sites in [lo, hi), in random order.
std::vector<double> sites(uint64_t seed, size_t n, double lo, double hi)
{
    Rng r{seed};
    std::vector<double> t(n);
    for (double& v : t) v = lo + (hi - lo) * r.unit();
    return t;
}

ArrayPtr row(const std::vector<double>& v) { return make_double({1, v.size()}, v); }

ArrayPtr spline(double tmin, double tmax, double npts, double valdim)
{
    return make_scalar_struct({{"tmin", tmin}, {"tmax", tmax}, {"npts", npts}, {"valdim", valdim}});
}

ArrayPtr matrix(size_t rows, size_t cols, uint64_t seed)
{
    Rng r{seed};
    std::vector<double> v(rows * cols);
    for (double& x : v) x = 2.0 * r.unit() - 1.0;
    return make_double({rows, cols}, v);
}

struct Call {
    std::string label;
    int nlhs;
    std::vector<ArrayPtr> args;
};

std::vector<Call> calls_of(const std::string& name)
{
    std::vector<Call> calls;
    const size_t n = 30000;  // several chunks of sites for every thread
    auto add = [&](const std::string& label, int nlhs, std::vector<ArrayPtr> args) {
        calls.push_back(Call{label, nlhs, std::move(args)});
    };
    // Sites inside the domain, and around it with the special values too.
    std::vector<double> inside = sites(1, n, -1.0, 2.0);
    std::vector<double> around = sites(2, n, -1.25, 2.25);
    const double inf = std::numeric_limits<double>::infinity();
    const double specials[] = {-1.0, 2.0, -0.0, 0.5, inf, -inf,
                               std::numeric_limits<double>::quiet_NaN()};
    around.insert(around.end(), std::begin(specials), std::end(specials));

    if (name == "quvo_sample") {
        for (int dt = 0; dt <= 3; ++dt) {
            std::vector<ArrayPtr> a;
            a.push_back(spline(-1, 2, 17, 3));
            a.push_back(matrix(3, 17, 3));
            a.push_back(row(around));
            a.push_back(make_scalar(dt));
            add("dt" + std::to_string(dt), 1, std::move(a));
        }
        std::vector<ArrayPtr> a;
        a.push_back(spline(-1, 2, 17, 3));
        a.push_back(matrix(3, 17, 3));
        a.push_back(row(around));
        a.push_back(make_scalar(1));
        add("components", 3, std::move(a));
    } else if (name == "quvo_basis") {
        add("inside", 1, [&] {
            std::vector<ArrayPtr> a;
            a.push_back(spline(-1, 2, 17, 1));
            a.push_back(row(inside));
            return a;
        }());
        add("outside", 1, [&] {
            std::vector<ArrayPtr> a;
            a.push_back(spline(-1, 2, 17, 1));
            a.push_back(row(around));
            return a;
        }());
    } else if (name == "quvo_basis_ord") {
        for (int dt = 0; dt <= 3; ++dt) {
            std::vector<ArrayPtr> a;
            a.push_back(spline(-1, 2, 1003, 1));
            a.push_back(row(inside));
            a.push_back(make_scalar(dt));
            add("dt" + std::to_string(dt), 1, std::move(a));
        }
    } else if (name == "quvo_localize") {
        std::vector<ArrayPtr> a;
        a.push_back(make_scalar(-1));
        a.push_back(make_scalar(2));
        a.push_back(make_scalar(17));
        a.push_back(row(around));
        add("sites", 2, std::move(a));
    } else if (name == "quvo_fit_engine") {
        struct Fit {
            const char* label;
            size_t sites;
            double npts;
            bool weights;
            double lambda;  // negative: chosen by GCV
            double periodic;
        };
        // Many sites per interval (each share of the sites reduced on its
        // own, then merged), few per interval (the intervals split), one
        // chunk of sites (the calling thread alone), and GCV on a closed
        // curve.
        const Fit fits[] = {
            {"shares", n, 40, false, 1e-4, 0},
            {"intervals", n, 3000, true, 1e-6, 0},
            {"one-chunk", 1000, 20, true, 0, 0},
            {"gcv-closed", 20000, 60, false, -1, 1},
        };
        for (const Fit& f : fits) {
            std::vector<double> t = sites(4, f.sites, 0.0, 1.0);
            Rng r{5};
            std::vector<double> y(2 * f.sites), w(f.weights ? f.sites : 0);
            for (size_t i = 0; i < f.sites; ++i) {
                y[2 * i] = t[i] * (1.0 - t[i]) + 0.01 * r.unit();
                y[2 * i + 1] = (t[i] < 0.5 ? t[i] : 1.0 - t[i]) + 0.01 * r.unit();
            }
            for (double& v : w) v = 0.25 + r.unit();
            std::vector<ArrayPtr> a;
            a.push_back(make_scalar(0));
            a.push_back(make_scalar(1));
            a.push_back(make_scalar(f.npts));
            a.push_back(row(t));
            a.push_back(make_double({2, f.sites}, y));
            a.push_back(f.weights ? row(w) : make_double({0, 0}));
            a.push_back(f.lambda < 0 ? make_double({0, 0}) : make_scalar(f.lambda));
            a.push_back(make_scalar(f.periodic));
            add(f.label, 2, std::move(a));
        }
    } else if (name == "quvo_interp_engine") {
        // A long line (solved in joined segments on the team), and a grid of
        // two axes with every kind of end, one periodic (its first and last
        // samples equal).
        struct Interp {
            const char* label;
            std::vector<double> shape;  // valdim, samples per axis
            std::vector<double> ends;
        };
        const Interp cases[] = {
            {"line", {2, 40000}, {0}},
            {"grid-natural-periodic", {1, 300, 257}, {1, 2}},
            {"grid-clamped-notaknot", {3, 64, 129}, {3, 0}},
        };
        for (const Interp& c : cases) {
            size_t count = 1;
            for (double e : c.shape) count *= static_cast<size_t>(e);
            Rng r{6};
            std::vector<double> y(count);
            for (double& v : y) v = 2.0 * r.unit() - 1.0;
            if (c.ends.size() == 2 && c.ends[1] == 2) {
                const size_t rows = static_cast<size_t>(c.shape[0] * c.shape[1]);
                const size_t last = static_cast<size_t>(c.shape[2]) - 1;
                for (size_t i = 0; i < rows; ++i) y[last * rows + i] = y[i];
            }
            const size_t d = c.ends.size();
            std::vector<ArrayPtr> a;
            a.push_back(make_double({1, d}, std::vector<double>(d, -1.0)));
            a.push_back(make_double({1, d}, std::vector<double>(d, 2.0)));
            a.push_back(make_double({1, count}, y));
            a.push_back(row(c.shape));
            a.push_back(row(c.ends));
            a.push_back(make_double({0, 0}));
            add(c.label, 2, std::move(a));
        }
    } else if (name.compare(0, 10, "quvo_grid_") == 0) {
        // A 3-D grid of valdim 3, points spread over every thread's chunks
        // (for the adjoint over many slabs of its last axis), a full grid of
        // axes for the evaluating modules, and single control points.
        const auto grid3 = [] {
            ArrayPtr sp = make_struct({1, 1}, {"tmin", "tmax", "npts", "valdim"});
            set_field(sp.get(), 0, "tmin", make_double({1, 3}, {-1, 0, 0.5}));
            set_field(sp.get(), 0, "tmax", make_double({1, 3}, {2, 1, 3}));
            set_field(sp.get(), 0, "npts", make_double({1, 3}, {9, 7, 40}));
            set_field(sp.get(), 0, "valdim", make_scalar(3));
            return sp;
        };
        const auto list = [](auto&&... v) {
            std::vector<ArrayPtr> l;
            (l.push_back(std::move(v)), ...);
            return l;
        };
        const size_t m = 20000;
        std::vector<double> x(3 * m);
        {
            Rng r{7};
            const double lo[3] = {-1, 0, 0.5}, hi[3] = {2, 1, 3};
            for (size_t i = 0; i < m; ++i) {
                for (int j = 0; j < 3; ++j) x[3 * i + j] = lo[j] + (hi[j] - lo[j]) * r.unit();
            }
            x[0] = -1;  // the ends of the first axis
            x[3] = 2;
        }
        const auto points = [&] { return make_double({3, m}, x); };
        const auto ctrl = [] {
            Rng r{8};
            std::vector<double> v(3 * 9 * 7 * 40);
            for (double& e : v) e = 2.0 * r.unit() - 1.0;
            return make_double({3, 9, 7, 40}, v);
        };
        const auto ctrl_single = [] {
            Rng r{8};
            std::vector<float> v(3 * 9 * 7 * 40);
            for (float& e : v) e = static_cast<float>(2.0 * r.unit() - 1.0);
            return make_single({3, 9, 7, 40}, v);
        };
        const auto axes = [] {
            ArrayPtr c = make_cell({1, 3});
            const size_t counts[3] = {30, 20, 50};
            const double lo[3] = {-1.25, 0, 0.5}, hi[3] = {2, 1, 3.5};  // some outside
            for (size_t j = 0; j < 3; ++j) {
                std::vector<double> v(counts[j]);
                for (size_t i = 0; i < counts[j]; ++i) {
                    v[i] = lo[j] + (hi[j] - lo[j]) * static_cast<double>(i) / static_cast<double>(counts[j] - 1);
                }
                set_cell(c.get(), j, make_double({1, counts[j]}, v));
            }
            return c;
        };
        if (name == "quvo_grid_sample") {
            add("points", 1, list(grid3(), ctrl(), points()));
            add("points-dt", 3, list(grid3(), ctrl(), points(), make_double({1, 3}, {1, 0, 2})));
            add("axes", 1, list(grid3(), ctrl(), axes()));
            add("single", 1, list(grid3(), ctrl_single(), points()));
        } else if (name == "quvo_grid_gradient") {
            add("points-det", 2, list(grid3(), ctrl(), points()));
            add("axes-det", 2, list(grid3(), ctrl(), axes()));
        } else if (name == "quvo_grid_basis") {
            add("points", 1, list(grid3(), points()));
        } else if (name == "quvo_grid_adjoint") {
            Rng r{9};
            std::vector<double> res(3 * m);
            for (double& e : res) e = 2.0 * r.unit() - 1.0;
            add("points", 1, list(grid3(), points(), make_double({3, m}, res)));
        } else if (name == "quvo_grid_fit_engine") {
            // The normal equations on many regions of the last axis, with
            // and without weights (some 0), and a refusal in the status.
            Rng r{10};
            std::vector<double> y(3 * m), w(m);
            for (double& e : y) e = 2.0 * r.unit() - 1.0;
            for (size_t i = 0; i < m; ++i) w[i] = i % 7 == 3 ? 0.0 : 0.5 + r.unit();
            add("points", 2, list(grid3(), points(), make_double({3, m}, y), make_double({0, 0})));
            add("weights", 3, list(grid3(), points(), make_double({3, m}, y), row(w)));
            std::vector<double> bad(x);
            bad[3 * 12345 + 2] = 3.5;
            add("outside", 3, list(grid3(), make_double({3, m}, bad), make_double({3, m}, y), row(w)));
            // The solve's steps: a banded upper triangular factor against 7
            // right-hand sides (two groups on the team and a partial one),
            // and N + lambda E on the factor's pattern.
            const size_t n = 3000, band = 40;
            std::vector<size_t> jc{0}, ir;
            std::vector<double> pr, pe;
            for (size_t j = 0; j < n; ++j) {
                for (size_t i = j >= band ? j - band : 0; i <= j; ++i) {
                    ir.push_back(i);
                    pr.push_back(i == j ? 3.0 + r.unit() : 0.1 * (r.unit() - 0.5));
                    pe.push_back(r.unit() - 0.5);
                }
                jc.push_back(ir.size());
            }
            std::vector<double> rhs(n * 7);
            for (double& e : rhs) e = 2.0 * r.unit() - 1.0;
            add("factor-solve", 1, list(make_sparse(n, n, jc, ir, pr), make_double({n, 7}, rhs)));
            add("energy-sum", 1, list(make_sparse(n, n, jc, ir, pr), make_sparse(n, n, jc, ir, pe), make_scalar(0.37)));
        }
    }
    return calls;
}

// The staged fit: reductions by each way of splitting the sites, merges of
// states reduced apart, and solves of them, the states passed on as the
// m-files pass them (structures of the reduction's outputs).
const char* const kStateFields[] = {"tmin", "tmax", "npts", "valdim", "periodic", "wmax",
                                    "shift", "count", "wsum", "rss", "triangles", "rhs"};

ArrayPtr state_of(const CallResult& r)
{
    const size_t one[2] = {1, 1};
    mxArray* s = mexhost_create_struct(2, one, 12, kStateFields);
    const double* grid = mxGetPr(r.outputs[0].get());
    for (int i = 0; i < 7; ++i) {
        mexhost_set_field(s, 0, kStateFields[i], make_scalar(grid[i]).release());
    }
    for (int i = 1; i < 6; ++i) {
        const mxArray* a = r.outputs[i].get();
        const std::vector<double> v = doubles_of(a);
        mexhost_set_field(s, 0, kStateFields[6 + i], make_double({mxGetM(a), mxGetN(a)}, v).release());
    }
    return ArrayPtr(s);
}

void print_call(const char* name, const std::string& label, const CallResult& r)
{
    std::printf("%s %s:", name, label.c_str());
    if (!r.ok) {
        std::printf(" error \"%s\"", r.message.c_str());
    }
    for (const ArrayPtr& out : r.outputs) {
        if (out) std::printf(" %016" PRIx64, mexhost_fingerprint(out.get()));
    }
    std::printf("\n");
}

void stage_engine_digests(const Module& module)
{
    const char* name = "quvo_fit_stage_engine";
    struct Reduce {
        const char* label;
        size_t first, sites;
        double npts;
        bool weights;
        double periodic;
    };
    // Many sites per interval (shares), few (the intervals split), two
    // halves of the same sites, a closed curve.
    const Reduce reductions[] = {
        {"reduce-shares", 0, 30000, 40, false, 0},
        {"reduce-intervals", 0, 30000, 3000, true, 0},
        {"reduce-first-half", 0, 15000, 3000, true, 0},
        {"reduce-second-half", 15000, 15000, 3000, true, 0},
        {"reduce-closed", 0, 20000, 60, false, 1},
    };
    const std::vector<double> t_all = sites(4, 30000, 0.0, 1.0);
    std::vector<ArrayPtr> states;
    for (const Reduce& c : reductions) {
        Rng r{5};
        std::vector<double> t(t_all.begin() + c.first, t_all.begin() + c.first + c.sites);
        std::vector<double> y(2 * c.sites), w(c.weights ? c.sites : 0);
        for (size_t i = 0; i < c.sites; ++i) {
            y[2 * i] = t[i] * (1.0 - t[i]) + 0.01 * r.unit();
            y[2 * i + 1] = (t[i] < 0.5 ? t[i] : 1.0 - t[i]) + 0.01 * r.unit();
        }
        for (double& v : w) v = 0.25 + r.unit();
        std::vector<ArrayPtr> a;
        a.push_back(make_scalar(1));
        a.push_back(make_scalar(0));
        a.push_back(make_scalar(1));
        a.push_back(make_scalar(c.npts));
        a.push_back(row(t));
        a.push_back(make_double({2, c.sites}, y));
        a.push_back(c.weights ? row(w) : make_double({0, 0}));
        a.push_back(make_scalar(c.periodic));
        std::vector<const mxArray*> inputs;
        for (const ArrayPtr& x : a) inputs.push_back(x.get());
        const CallResult reduced = module.call(6, inputs);
        print_call(name, c.label, reduced);
        states.push_back(reduced.ok ? state_of(reduced) : make_double({0, 0}));
    }
    ArrayPtr merge_stage = make_scalar(2);
    ArrayPtr solve_stage = make_scalar(3);
    const CallResult merged = module.call(6, {merge_stage.get(), states[3].get(), states[2].get()});
    print_call(name, "merge-halves", merged);
    ArrayPtr halves = merged.ok ? state_of(merged) : make_double({0, 0});
    struct Solve {
        const char* label;
        const mxArray* state;
        double lambda;  // negative: chosen by GCV
    };
    const Solve solves[] = {
        {"solve-shares-gcv", states[0].get(), -1},
        {"solve-halves", halves.get(), 1e-6},
        {"solve-closed", states[4].get(), 1e-4},
    };
    for (const Solve& c : solves) {
        ArrayPtr lambda = c.lambda < 0 ? make_double({0, 0}) : make_scalar(c.lambda);
        print_call(name, c.label, module.call(2, {solve_stage.get(), c.state, lambda.get()}));
    }
}

std::vector<std::string> module_names(const char* list_path)
{
    std::ifstream list(list_path);
    std::vector<std::string> names;
    std::string line;
    while (std::getline(list, line)) {
        std::istringstream words(line);
        std::string name;
        if (words >> name && name[0] != '#') names.push_back(name);
    }
    return names;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s MODULE_DIR MODULES_LIST SUFFIX\n", argv[0]);
        return 2;
    }
    const std::vector<std::string> names = module_names(argv[2]);
    if (names.empty()) {
        std::fprintf(stderr, "no modules in %s\n", argv[2]);
        return 2;
    }
    for (const std::string& name : names) {
        if (name == "quvo_fit_stage_engine") {
            Module module(std::string(argv[1]) + "/" + name + argv[3]);
            stage_engine_digests(module);
            continue;
        }
        const std::vector<Call> calls = calls_of(name);
        if (calls.empty()) {
            std::printf("%s: no calls in this table\n", name.c_str());
            continue;
        }
        Module module(std::string(argv[1]) + "/" + name + argv[3]);
        for (const Call& c : calls) {
            std::vector<const mxArray*> inputs;
            for (const ArrayPtr& a : c.args) inputs.push_back(a.get());
            const CallResult r = module.call(c.nlhs, inputs);
            std::printf("%s %s:", name.c_str(), c.label.c_str());
            if (!r.ok) {
                std::printf(" error \"%s\"", r.message.c_str());
            }
            for (const ArrayPtr& out : r.outputs) {
                if (out) std::printf(" %016" PRIx64, mexhost_fingerprint(out.get()));
            }
            std::printf("\n");
        }
    }
    return 0;
}
