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
    }
    return calls;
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
