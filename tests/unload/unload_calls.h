// What the unload tests call: the module list's names, and arguments that
// make each module start its team of threads.
#pragma once

#include "mexhost_driver.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace unload_test {

constexpr size_t kSites = 200000;  // enough for every module to start its team

inline std::vector<std::string> module_names(const char* list_path)
{
    std::ifstream list(list_path);
    std::vector<std::string> names;
    std::string line;
    while (std::getline(list, line)) {
        std::istringstream words(line);
        std::string name;
        if (words >> name && name[0] != '#') {
            names.push_back(name);
        }
    }
    return names;
}

// A module not named here is called without arguments: it refuses the
// call, and what its unload leaves is still checked.
inline std::vector<mexhost::ArrayPtr> arguments_for(const std::string& name)
{
    using namespace mexhost;
    std::vector<double> t(kSites);
    for (size_t i = 0; i < kSites; ++i) {
        t[i] = static_cast<double>(i) / (kSites - 1);
    }
    std::vector<ArrayPtr> args;
    auto spline = [](double valdim) {
        return make_scalar_struct({{"tmin", 0}, {"tmax", 1}, {"npts", 10}, {"valdim", valdim}});
    };
    if (name == "quvo_sample") {
        std::vector<double> c(20);
        for (size_t i = 0; i < c.size(); ++i) c[i] = static_cast<double>(i % 7);
        args.push_back(spline(2));
        args.push_back(make_double({2, 10}, c));
        args.push_back(make_double({1, kSites}, t));
    } else if (name == "quvo_basis" || name == "quvo_basis_ord") {
        args.push_back(spline(1));
        args.push_back(make_double({1, kSites}, t));
        if (name == "quvo_basis_ord") args.push_back(make_scalar(1));
    } else if (name == "quvo_localize") {
        args.push_back(make_scalar(0));
        args.push_back(make_scalar(1));
        args.push_back(make_scalar(10));
        args.push_back(make_double({1, kSites}, t));
    } else if (name.compare(0, 10, "quvo_grid_") == 0) {
        // A 2-D spline of 2 components on [0, 1]^2 with 10 x 10 control
        // points, at kSites points along a diagonal.
        ArrayPtr s = make_struct({1, 1}, {"tmin", "tmax", "npts", "valdim"});
        set_field(s.get(), 0, "tmin", make_double({1, 2}, {0, 0}));
        set_field(s.get(), 0, "tmax", make_double({1, 2}, {1, 1}));
        set_field(s.get(), 0, "npts", make_double({1, 2}, {10, 10}));
        set_field(s.get(), 0, "valdim", make_scalar(2));
        std::vector<double> x(2 * kSites), c(200);
        for (size_t i = 0; i < kSites; ++i) x[2 * i] = x[2 * i + 1] = t[i];
        for (size_t i = 0; i < c.size(); ++i) c[i] = static_cast<double>(i % 7);
        args.push_back(std::move(s));
        if (name == "quvo_grid_sample" || name == "quvo_grid_gradient") {
            args.push_back(make_double({2, 10, 10}, c));
        }
        args.push_back(make_double({2, kSites}, x));
        if (name == "quvo_grid_adjoint" || name == "quvo_grid_fit_engine") {
            args.push_back(make_double({2, kSites}, x));
        }
        if (name == "quvo_grid_fit_engine") {
            args.push_back(make_double({0, 0}));  // unit weights
        }
    } else if (name == "quvo_fit_engine") {
        std::vector<double> y(kSites);
        for (size_t i = 0; i < kSites; ++i) y[i] = static_cast<double>(i % 11);
        args.push_back(make_scalar(0));
        args.push_back(make_scalar(1));
        args.push_back(make_scalar(10));
        args.push_back(make_double({1, kSites}, t));
        args.push_back(make_double({1, kSites}, y));
        args.push_back(make_double({0, 0}));
        args.push_back(make_scalar(1e-3));
        args.push_back(make_scalar(0));
    } else if (name == "quvo_fit_stage_engine") {
        // Stage 1, the reduction: the sites on the team.
        std::vector<double> y(kSites);
        for (size_t i = 0; i < kSites; ++i) y[i] = static_cast<double>(i % 11);
        args.push_back(make_scalar(1));
        args.push_back(make_scalar(0));
        args.push_back(make_scalar(1));
        args.push_back(make_scalar(10));
        args.push_back(make_double({1, kSites}, t));
        args.push_back(make_double({1, kSites}, y));
        args.push_back(make_double({0, 0}));
        args.push_back(make_scalar(0));
    }
    return args;
}

// Outputs the call asks for: the reduction gives its state in six, the
// grid fit engine its matrix and right-hand sides together.
inline int outputs_for(const std::string& name)
{
    if (name == "quvo_fit_stage_engine") return 6;
    return name == "quvo_grid_fit_engine" ? 2 : 1;
}

// The call's first output as doubles (its stored values when sparse),
// empty for a refused call or one without arguments.
inline bool call_module(mexhost::EntryPoint entry, const std::string& name,
                        std::vector<double>& answer, std::string& error)
{
    using namespace mexhost;
    const std::vector<ArrayPtr> args = arguments_for(name);
    std::vector<const mxArray*> inputs;
    for (const ArrayPtr& a : args) inputs.push_back(a.get());
    CallResult r = call_entry(entry, inputs.empty() ? 1 : outputs_for(name), inputs, false);
    answer.clear();
    if (r.ok && r.outputs[0] && !mxIsSparse(r.outputs[0].get())) {
        answer = doubles_of(r.outputs[0].get());
    } else if (r.ok && r.outputs[0]) {
        const mxArray* s = r.outputs[0].get();
        const double* pr = mxGetPr(s);
        answer.assign(pr, pr + mxGetJc(s)[mxGetN(s)]);
    }
    if (!inputs.empty() && !r.ok) {
        error = r.message;
        return false;
    }
    return true;
}

}  // namespace unload_test
