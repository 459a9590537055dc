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

// The function-local static loads the module on the first call and keeps it until the process
// ends, so the tests of this file share one loaded engine instead of loading it once per test.
const Module& engine()
{
    static Module m{module_path("quvo_fit_engine")};
    return m;
}

// Inputs of one call, shared by the calls built from it.
struct Call {
    // Shared ownership makes a Call cheap to copy: a copy has its own list of slots but points at
    // the same arrays. One base call can thus feed many variants, and an array lives until the
    // last Call holding it is gone.
    std::vector<std::shared_ptr<mxArray>> args;
    // Gives the plain pointers that a module call takes. They are borrowed, so the Call they come
    // from has to outlive the module call that uses them.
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
    // The order of these lines is the engine's argument order, and with() relies on it by index: 0
    // tmin, 1 tmax, 2 npts, 3 t, 4 y, 5 w, 6 lambda, 7 periodic. Moving a line here would silently
    // change what the cases below replace.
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

// Takes the call by value, so the caller's own Call keeps its old array in that slot while the
// other slots stay shared. Calls nest to change several arguments. The slot must already exist,
// because the index is not checked.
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
    // Dropping the last slot leaves seven arguments that are valid in themselves, so the refusal
    // can come from the count alone.
    Call seven = line_call();
    seven.args.pop_back();
    // The numeric cases sit just past a limit of double. From -1e308 to 1e308 the width would be
    // 2e308, above the largest double of about 1.8e308. With tmax 1e-310 the domain is still in
    // order, but the spacing 1e-310 / (5 - 3) = 5e-311 lies below the smallest normal double,
    // about 2.2e-308. A NaN tmax fails the order test because a comparison with NaN is false.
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
        // Zero created arrays shows that the arguments were checked before any output was made,
        // which a right message alone would not show.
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
        // Compared with info[6], and detail2 with info[7]. Where the refusal concerns single
        // elements, detail1 is the position of the first bad one counted from 1; for sites,
        // detail2 is how many are bad.
        double detail1;
        double detail2;
    };
    // One bad value at index 3 gives detail1 = 4, and the NaN at index 4 of y gives 5: the engine
    // reports positions from 1, while the vectors here count from 0.
    std::vector<double> w(11, 1.0);
    w[3] = -1.0;
    std::vector<double> y(11, 1.0);
    y[4] = NAN;
    // All sites start inside [0, 1], then indexes 6 and 9 are moved out, one above and one below.
    // The expected details are 7, the first bad position from 1, and 2, the number of bad sites.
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
    // Every case runs twice on the same inputs, since the number of outputs decides how a refusal
    // is told: with one output the call fails, with two it succeeds and info carries the reason.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CallResult one = engine().call(1, c.call.inputs());
        EXPECT_FALSE(one.ok);
        EXPECT_EQ(one.message, c.message);
        // Statuses 3 and 4 are the ones settled before the fit. The flag picks both expectations
        // below: no array instead of one for the failed call, and empty control points instead of
        // five NaN values for the call with info.
        const bool screened = c.status == 3 || c.status == 4;
        EXPECT_EQ(one.arrays_created, screened ? 0u : 1u);
        EXPECT_EQ(one.blocks_outstanding, 0u);

        const CallResult two = engine().call(2, c.call.inputs());
        ASSERT_TRUE(two.ok) << two.message;
        const std::vector<double> info = doubles_of(two.outputs[1].get());
        // An assertion that stops the test, because the lines below read up to info[8].
        ASSERT_EQ(info.size(), 9u);
        EXPECT_EQ(info[0], c.status);
        // The condition estimate depends on rounding, so it gets a lower bound instead of an exact
        // value. The bound 1e8 is the one the engine reports as condition_bound, and info[8] is
        // the entry that info_condest names, 9 counted from 1.
        if (c.status == 5) {
            EXPECT_GT(info[8], 1e8);  // the condition estimate
        } else {
            EXPECT_EQ(info[6], c.detail1);
            EXPECT_EQ(info[7], c.detail2);
        }
        const std::vector<double> ctrlpts = doubles_of(two.outputs[0].get());
        // The five holds because the cases that reach the fit keep npts at 5; the case with 20
        // points is screened and gives none. For an empty result the NaN loop below has nothing to
        // check.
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
    // 21 sites at multiples of 1/20. With npts 23 the domain has 23 - 3 = 20 intervals of the same
    // width, so the sites fall on the knots and 23 - 21 = 2 control points are left without data
    // of their own.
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
        // Exact equality, not a tolerance: asking for info may add work but must not change one
        // bit of the control points.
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
        // Taken after the inputs are built, so they count in this number and in the one read at
        // the end, and a difference can come only from what the call left.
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
        // The result owns its outputs and would keep them alive to the end of the loop body, so
        // they are dropped before the count is compared.
        r.outputs.clear();
        EXPECT_EQ(mexhost_arrays_alive(), alive_before);
    }
}

namespace {

// A second module that does the same fit in steps. Its first argument picks the stage: 1 reduces
// data to a state, 2 merges states, 3 solves a state for a given lambda.
const Module& stage_engine()
{
    static Module m{module_path("quvo_fit_stage_engine")};
    return m;
}

// The order carries meaning for state_of(): the first seven names match the seven numbers of the
// first output, and the last five match outputs 1 to 5 in turn. A name moved here would put a
// value under the wrong field.
const char* const kStateFields[] = {"tmin", "tmax", "npts", "valdim", "periodic", "wmax",
                                    "shift", "count", "wsum", "rss", "triangles", "rhs"};

// The state structure of a reduction's six outputs, as the m-files make it.
ArrayPtr state_of(const CallResult& r)
{
    const size_t one[2] = {1, 1};
    mxArray* s = mexhost_create_struct(2, one, 12, kStateFields);
    const std::vector<double> grid = doubles_of(r.outputs[0].get());
    for (int i = 0; i < 7; ++i) {
        // release() gives up ownership on this side and leaves the array to the structure; keeping
        // the ArrayPtr as well would give it two owners.
        mexhost_set_field(s, 0, kStateFields[i], make_scalar(grid[i]).release());
    }
    for (int i = 1; i < 6; ++i) {
        // Output i goes to name 6 + i, so output 1 becomes count and output 5 becomes rhs. The
        // values are copied into new arrays, so the result keeps its outputs and more states can
        // be built from it.
        const mxArray* a = r.outputs[i].get();
        mexhost_set_field(s, 0, kStateFields[6 + i],
                          make_double({mxGetM(a), mxGetN(a)}, doubles_of(a)).release());
    }
    return ArrayPtr(s);
}

// A copy of a state with one field replaced.
ArrayPtr state_with(const CallResult& r, const char* field, ArrayPtr value)
{
    // The state is built afresh from the result for each variant, so spoiling one field leaves the
    // good state and the other variants as they were.
    ArrayPtr s = state_of(r);
    mexhost_set_field(s.get(), 0, field, value.release());
    return s;
}

// Stage 1 of the line call's data: tmin 0, tmax 1, npts 5, 11 sites.
Call reduce_call()
{
    Call fit = line_call();
    Call c;
    c.args.emplace_back(make_scalar(1));
    // Slot 6, lambda, is left out because a reduction does not depend on it; it is given later, to
    // the solve. With the stage number in front, t sits in slot 4 here and not in slot 3 as in
    // line_call().
    for (size_t i : {0, 1, 2, 3, 4, 5, 7}) {
        c.args.push_back(fit.args[i]);
    }
    return c;
}

}  // namespace

TEST(FitEngine, GivesItsFactsWithoutInputs)
{
    const CallResult r = engine().call(2, {});
    ASSERT_TRUE(r.ok) << r.message;
    std::string names;
    for (double c : doubles_of(r.outputs[0].get())) {
        names.push_back(static_cast<char>(c));
    }
    const std::vector<double> values = doubles_of(r.outputs[1].get());
    std::vector<std::string> words;
    std::string word;
    // The added blank closes the last name, which would otherwise stay in word and be lost: "a b"
    // becomes "a b " and yields two words.
    for (char c : names + " ") {
        if (c == ' ') {
            words.push_back(word);
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    // Names and values belong together by position, so unequal counts would make every lookup
    // below meaningless.
    ASSERT_EQ(words.size(), values.size());
    // A missing name is recorded as a failure and gives NaN, which equals nothing, so the
    // comparison that asked for it fails too. The non-fatal macro is needed because a fatal one
    // cannot be used in a function that returns a value.
    auto value = [&](const std::string& name) {
        for (size_t i = 0; i < words.size(); ++i) {
            if (words[i] == name) return values[i];
        }
        ADD_FAILURE() << "no fact " << name;
        return std::nan("");
    };
    EXPECT_EQ(value("condition_bound"), 1e8);
    EXPECT_EQ(value("exact_trace_columns"), 2000);
    EXPECT_EQ(value("info_length"), 9);
    EXPECT_EQ(value("info_condest"), 9);
    EXPECT_EQ(value("status_ill_conditioned"), 5);
}

TEST(FitStageEngine, RefusesBeforeCreatingAnything)
{
    // The temporary Call lives until the end of this statement, so the borrowed pointers are valid
    // throughout the module call. The spoiled states below start from this real reduction, so one
    // field is wrong in each.
    const CallResult reduced = stage_engine().call(6, reduce_call().inputs());
    ASSERT_TRUE(reduced.ok) << reduced.message;
    ArrayPtr state = state_of(reduced);
    ArrayPtr other_grid = state_with(reduced, "tmax", make_scalar(2));
    ArrayPtr short_rhs = state_with(reduced, "rhs", make_double({3, 2}));
    // The replacements for count, rss and wsum keep two elements, as the grid with 5 - 3 = 2
    // intervals needs. The refusal is then about the values or the storage and not about the size.
    ArrayPtr negative = state_with(reduced, "count", row({3, -1}));
    ArrayPtr nan = state_with(reduced, "rss", row({0, NAN}));
    ArrayPtr sparse = state_with(reduced, "wsum", make_sparse(1, 2, {0, 1, 1}, {0}, {1.0}));
    ArrayPtr lone_rows = state_with(reduced, "count", row({0, 11}));  // rows where no site is
    ArrayPtr no_scale = state_with(reduced, "wmax", make_scalar(0));
    ArrayPtr merge = make_scalar(2);
    ArrayPtr solve = make_scalar(3);
    ArrayPtr zero = make_scalar(0);
    ArrayPtr text = make_string("a");
    ArrayPtr none = make_double({0, 0});
    ArrayPtr minus = make_scalar(-1);
    const Call reduce = reduce_call();
    struct Case {
        const char* what;
        std::vector<const mxArray*> inputs;
        int nlhs;
        const char* message;
    };
    const char* const grids = "The states belong to different grids: tmin, tmax, npts, valdim and periodic must agree.";
    const char* const sizes = "A state's arrays do not match its grid in size.";
    const char* const values = "A state holds values that no reduction gives.";
    const char* const shape = "A state must be a 1 x 1 structure with the fields of quvo_fit_reduce, or [].";
    // The rows hold borrowed pointers, so the arrays above must stay in scope until the loop is
    // done. In the merge of other grids, [] stands between the two states: it is skipped and the
    // states on both sides are still compared.
    const std::vector<Case> cases = {
        {"no inputs", {}, 1, "Value stage must be 1 (reduce), 2 (merge) or 3 (solve)."},
        {"stage 0", {zero.get()}, 1, "Value stage must be 1 (reduce), 2 (merge) or 3 (solve)."},
        {"reduce, one output", reduce.inputs(), 1, "Stage 1 (reduce) gives six or seven output arguments."},
        {"merge, one output", {merge.get(), state.get()}, 1, "Stage 2 (merge) gives six output arguments."},
        {"solve, two inputs", {solve.get(), state.get()}, 1, "Stage 3 (solve) takes three input arguments."},
        {"merge other grids", {merge.get(), state.get(), none.get(), other_grid.get()}, 6, grids},
        {"merge a text", {merge.get(), state.get(), text.get()}, 6, shape},
        {"solve rhs too short", {solve.get(), short_rhs.get(), zero.get()}, 1, sizes},
        {"solve a negative count", {solve.get(), negative.get(), zero.get()}, 1, values},
        {"solve a NaN residual", {solve.get(), nan.get(), zero.get()}, 1, values},
        {"solve sparse sums", {solve.get(), sparse.get(), zero.get()}, 1, shape},
        {"solve rows without sites", {solve.get(), lone_rows.get(), zero.get()}, 1, values},
        {"solve sites without scale", {solve.get(), no_scale.get(), zero.get()}, 1, values},
        {"solve []", {solve.get(), none.get(), zero.get()}, 1, "There is no state to solve."},
        {"solve lambda -1", {solve.get(), state.get(), minus.get()}, 1,
         "Value lambda must be finite and at least 0."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CallResult r = stage_engine().call(c.nlhs, c.inputs);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.arrays_created, 0u);
        EXPECT_EQ(r.blocks_outstanding, 0u);
        EXPECT_TRUE(r.inputs_unchanged);
    }
}

TEST(FitStageEngine, StagesGiveTheFitAndLeaveOnlyTheirOutputs)
{
    // Reduce, merge with [] and itself as the identity, solve: the
    // engine's fit bit for bit, and nothing left behind but the outputs.
    for (double lambda : {0.0, 1e-3}) {
        SCOPED_TRACE(lambda);
        // The one-step fit is the reference. Lambda 0 and 1e-3 cover the solve without and with a
        // penalty, from a reduction that knows neither.
        Call fit = with(line_call(), 6, make_scalar(lambda));
        const CallResult direct = engine().call(2, fit.inputs());
        ASSERT_TRUE(direct.ok) << direct.message;

        const CallResult reduced = stage_engine().call(6, reduce_call().inputs());
        ASSERT_TRUE(reduced.ok) << reduced.message;
        EXPECT_EQ(reduced.arrays_created, 6u);
        EXPECT_EQ(reduced.blocks_outstanding, 0u);
        EXPECT_EQ(reduced.stray_arrays, 0u);
        ArrayPtr state = state_of(reduced);
        ArrayPtr merge = make_scalar(2);
        ArrayPtr none = make_double({0, 0});
        // An empty argument on both sides shows that [] is neutral whether it comes before or
        // after a state.
        const CallResult merged = stage_engine().call(6, {merge.get(), none.get(), state.get(), none.get()});
        ASSERT_TRUE(merged.ok) << merged.message;
        EXPECT_EQ(merged.blocks_outstanding, 0u);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(doubles_of(merged.outputs[i].get()), doubles_of(reduced.outputs[i].get())) << i;
        }
        ArrayPtr solve = make_scalar(3);
        ArrayPtr lam = make_scalar(lambda);
        // Solves the reduced state directly. The merged one was just found equal to it in all six
        // outputs, so it needs no solve of its own.
        const CallResult solved = stage_engine().call(2, {solve.get(), state.get(), lam.get()});
        ASSERT_TRUE(solved.ok) << solved.message;
        EXPECT_EQ(solved.arrays_created, 2u);
        EXPECT_EQ(solved.blocks_outstanding, 0u);
        EXPECT_EQ(doubles_of(solved.outputs[0].get()), doubles_of(direct.outputs[0].get()));
        EXPECT_EQ(doubles_of(solved.outputs[1].get()), doubles_of(direct.outputs[1].get()));
    }
    // A refusal of the data with a seventh output: empty state, status.
    Call outside = reduce_call();
    // Slot 4 is t in a reduction call. The site 3.0 at index 4 is the sole one outside [0, 1],
    // hence position 5 and count 1 in info[6] and info[7], beside status 1 in info[0].
    std::vector<double> t(11, 0.5);
    t[4] = 3.0;
    outside = with(outside, 4, row(t));
    const CallResult r = stage_engine().call(7, outside.inputs());
    ASSERT_TRUE(r.ok) << r.message;
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(mxGetNumberOfElements(r.outputs[i].get()), 0u);
    }
    const std::vector<double> info = doubles_of(r.outputs[6].get());
    EXPECT_EQ(info[0], 1);
    EXPECT_EQ(info[6], 5);
    EXPECT_EQ(info[7], 1);
}
