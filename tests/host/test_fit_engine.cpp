// The fitting engine in the stand-in host: the refusals of its arguments
// leave nothing behind, the refusals of the data come back as a message
// (one output) or a status (two), and a fit leaves exactly its outputs.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "module_fixture.h"

using namespace mexhost;
using namespace quvo_test;

namespace {

const Module& engine()
{
    static Module m{module_path("quvo_fit_engine")};
    return m;
}

// Inputs of one call, shared by the calls built from it.
struct Call {
    std::vector<std::shared_ptr<mxArray>> args;
    std::vector<const mxArray*> inputs() const
    {
        std::vector<const mxArray*> v;
        for (const std::shared_ptr<mxArray>& a : args) {
            v.push_back(a.get());
        }
        return v;
    }
};

// tmin 0, tmax 1, npts 5, sites 0, 0.1, ..., 1, samples 1 + 2t (valdim 1),
// no weights, lambda 0, open.
Call line_call()
{
    std::vector<double> t;
    std::vector<double> y;
    for (int i = 0; i <= 10; ++i) {
        t.push_back(0.1 * i);
        y.push_back(1.0 + 0.2 * i);
    }
    Call c;
    c.args.emplace_back(make_scalar(0));
    c.args.emplace_back(make_scalar(1));
    c.args.emplace_back(make_scalar(5));
    c.args.emplace_back(row(t));
    c.args.emplace_back(row(y));
    c.args.emplace_back(make_double({0, 0}));
    c.args.emplace_back(make_scalar(0));
    c.args.emplace_back(make_scalar(0));
    return c;
}

Call with(Call c, size_t slot, ArrayPtr value)
{
    c.args[slot] = std::shared_ptr<mxArray>(std::move(value));
    return c;
}

}  // namespace

TEST(FitEngine, RefusesArgumentsBeforeCreatingAnything)
{
    struct Case {
        const char* what;
        Call call;
        int nlhs;
        const char* message;
    };
    Call seven = line_call();
    seven.args.pop_back();
    const std::vector<Case> cases = {
        {"seven inputs", seven, 1, "Eight input arguments are required."},
        {"three outputs", line_call(), 3, "One or two output arguments are required."},
        {"text tmin", with(line_call(), 0, make_string("a")), 1, "Value tmin must be a real scalar."},
        {"reversed domain", with(line_call(), 1, make_scalar(-1)), 1,
         "The domain must be finite with tmin < tmax."},
        {"NaN tmax", with(line_call(), 1, make_scalar(NAN)), 1,
         "The domain must be finite with tmin < tmax."},
        {"width overflows", with(with(line_call(), 0, make_scalar(-1e308)), 1, make_scalar(1e308)), 1,
         "The domain is too wide: tmax - tmin overflows."},
        {"subnormal spacing", with(line_call(), 1, make_scalar(1e-310)), 1,
         "The knot spacing (tmax - tmin) / (npts - 3) is too small to be a normal double."},
        {"npts 3", with(line_call(), 2, make_scalar(3)), 1,
         "Value npts must be a whole number of at least 4."},
        {"fractional npts", with(line_call(), 2, make_scalar(5.5)), 1,
         "Value npts must be a whole number of at least 4."},
        {"sparse t", with(line_call(), 3, make_sparse(1, 1, {0, 1}, {0}, {0.5})), 1,
         "Value t must not be sparse."},
        {"y one column short", with(line_call(), 4, make_double({1, 10})), 1,
         "Value y must have one column per site and at least one row."},
        {"y without rows", with(line_call(), 4, make_double({0, 11})), 1,
         "Value y must have one column per site and at least one row."},
        {"w one short", with(line_call(), 5, make_double({1, 10})), 1,
         "Value w must be empty or hold one weight per site."},
        {"lambda 1x2", with(line_call(), 6, row({1, 2})), 1,
         "Value lambda must be a real scalar or empty."},
        {"negative lambda", with(line_call(), 6, make_scalar(-1)), 1,
         "Value lambda must be finite and at least 0."},
        {"infinite lambda", with(line_call(), 6, make_scalar(INFINITY)), 1,
         "Value lambda must be finite and at least 0."},
        {"periodic 2", with(line_call(), 7, make_scalar(2)), 1, "Value periodic must be 0 or 1."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CallResult r = engine().call(c.nlhs, c.call.inputs());
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.arrays_created, 0u);
        EXPECT_EQ(r.blocks_outstanding, 0u);
        EXPECT_TRUE(r.inputs_unchanged);
    }
}

TEST(FitEngine, RefusesDataByMessageOrStatus)
{
    // One output: the message (refusals found in the fit itself come after
    // the result was created, the host disposes of it); two: status and
    // details in info, NaN control points, or none for the refusals known
    // before the fit (bad weights, too few sites).
    struct Case {
        const char* what;
        Call call;
        const char* message;
        double status;
        double detail1;
        double detail2;
    };
    std::vector<double> w(11, 1.0);
    w[3] = -1.0;
    std::vector<double> y(11, 1.0);
    y[4] = NAN;
    std::vector<double> t(11, 0.5);
    t[6] = 2.0;
    t[9] = -1.0;
    const std::vector<Case> cases = {
        {"two sites outside", with(line_call(), 3, row(t)),
         "A site lies outside the domain, or is not finite.", 1, 7, 2},
        {"NaN sample", with(line_call(), 4, row(y)), "The samples must be finite.", 2, 5, 0},
        {"negative weight", with(line_call(), 5, row(w)),
         "The weights must be finite and at least 0.", 3, 4, 0},
        {"11 sites, 20 points", with(line_call(), 2, make_scalar(20)),
         "Too few sites of positive weight for this fit.", 4, 11, 20},
        {"all at one site", with(line_call(), 3, row(std::vector<double>(11, 0.5))),
         "The samples do not determine the control points to working accuracy.", 5, 1, 5},
        {"one site, smoothing",
         with(with(line_call(), 3, row(std::vector<double>(11, 0.5))), 6, make_scalar(1)),
         "The samples do not determine the straight-line part of the fit.", 6, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CallResult one = engine().call(1, c.call.inputs());
        EXPECT_FALSE(one.ok);
        EXPECT_EQ(one.message, c.message);
        const bool screened = c.status == 3 || c.status == 4;
        EXPECT_EQ(one.arrays_created, screened ? 0u : 1u);
        EXPECT_EQ(one.blocks_outstanding, 0u);

        const CallResult two = engine().call(2, c.call.inputs());
        ASSERT_TRUE(two.ok) << two.message;
        const std::vector<double> info = doubles_of(two.outputs[1].get());
        ASSERT_EQ(info.size(), 9u);
        EXPECT_EQ(info[0], c.status);
        if (c.status == 5) {
            EXPECT_GT(info[8], 1e8);  // the condition estimate
        } else {
            EXPECT_EQ(info[6], c.detail1);
            EXPECT_EQ(info[7], c.detail2);
        }
        const std::vector<double> ctrlpts = doubles_of(two.outputs[0].get());
        EXPECT_EQ(ctrlpts.size(), screened ? 0u : 5u);
        for (double v : ctrlpts) {
            EXPECT_TRUE(std::isnan(v));
        }
    }
}

TEST(FitEngine, WeakPenaltyFitsTheSameWithOrWithoutInfo)
{
    // A site at every knot leaves two control points to a tiny penalty:
    // the refined fit and its sensitivity check must not depend on
    // whether info (and with it edf) is asked for.
    std::vector<double> t;
    std::vector<double> y;
    for (int i = 0; i <= 20; ++i) {
        t.push_back(i / 20.0);
        y.push_back(std::sin(7.0 * i / 20.0));
    }
    for (double lambda : {1e-30, 1e-12}) {
        SCOPED_TRACE(lambda);
        Call c = with(with(with(line_call(), 2, make_scalar(23)), 3, row(t)), 4, row(y));
        c = with(c, 6, make_scalar(lambda));
        const CallResult one = engine().call(1, c.inputs());
        const CallResult two = engine().call(2, c.inputs());
        ASSERT_TRUE(one.ok) << one.message;
        ASSERT_TRUE(two.ok) << two.message;
        EXPECT_EQ(doubles_of(one.outputs[0].get()), doubles_of(two.outputs[0].get()));
        const std::vector<double> info = doubles_of(two.outputs[1].get());
        EXPECT_EQ(info[0], 0.0);
        EXPECT_NEAR(info[2], 21.0, 1e-4);  // edf: near the 21 sites' rank
    }
}

TEST(FitEngine, FitLeavesItsOutputsAndNoHostMemory)
{
    // Samples of the line 1 + 2t: control points 1 + 2 h (j - 1), h = 1/2.
    for (int nlhs : {1, 2}) {
        SCOPED_TRACE(nlhs);
        const Call c = line_call();
        const size_t alive_before = mexhost_arrays_alive();
        CallResult r = engine().call(nlhs, c.inputs());
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(r.arrays_created, static_cast<size_t>(nlhs));
        EXPECT_EQ(r.blocks_outstanding, 0u);
        EXPECT_EQ(r.stray_arrays, 0u);
        EXPECT_EQ(dims_of(r.outputs[0].get()), (std::vector<size_t>{1, 5}));
        const std::vector<double> ctrl = doubles_of(r.outputs[0].get());
        for (int j = 0; j < 5; ++j) {
            EXPECT_NEAR(ctrl[j], 1.0 + (j - 1), 1e-13) << j;
        }
        if (nlhs == 2) {
            EXPECT_EQ(dims_of(r.outputs[1].get()), (std::vector<size_t>{1, 9}));
            EXPECT_EQ(doubles_of(r.outputs[1].get())[0], 0.0);
        }
        r.outputs.clear();
        EXPECT_EQ(mexhost_arrays_alive(), alive_before);
    }
}
