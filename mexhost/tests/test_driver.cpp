// Calls through the driver into the echo module: what comes back, and what
// the host disposes of on success and on error.
#include "mexhost_driver.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace mexhost;
using Dims = std::vector<size_t>;

namespace {

// Echo request codes (see echo_module.cpp).
enum { kKeepBlocks = 1, kStrayArrays = 2, kFailAfter = 3, kMallocBytes = 4,
       kReturnInput = 5, kWriteInput = 6 };

// Builds the 1x2 control array {code, count} that goes to the echo module as its second input;
// count stays 0 for codes that take no amount. The caller owns the array, and it counts as alive,
// so make it before arrays_before is taken if the test checks the balance afterwards.
ArrayPtr request(double code, double count = 0)
{
    return make_double({1, 2}, {code, count});
}

class EchoTest : public ::testing::Test {
protected:
    Module echo{QUVO_ECHO_MODULE};
    size_t arrays_before = 0;
    size_t blocks_before = 0;

    void SetUp() override
    {
        // A test that builds inputs after this point has to take arrays_before again, or its own
        // inputs would look like leaks. The block count needs no second reading, as building
        // inputs leaves no blocks behind.
        arrays_before = mexhost_arrays_alive();
        blocks_before = mexhost_blocks_outstanding();
    }
    // Whatever a call created and did not hand over is gone again.
    void expect_host_back_to(size_t extra_arrays)
    {
        // extra_arrays is the number of outputs the test still holds through its CallResults: 1
        // while one successful result is alive, 0 after a refused or failed call. Blocks get no
        // such allowance, since a caller is not handed any.
        EXPECT_EQ(mexhost_arrays_alive(), arrays_before + extra_arrays);
        EXPECT_EQ(mexhost_blocks_outstanding(), blocks_before);
        EXPECT_EQ(mexhost_arrays_in_call(), 0u);
    }
};

}  // namespace

TEST_F(EchoTest, ReturnsANewCopyOfItsInput)
{
    struct Case {
        const char* what;
        ArrayPtr input;
    };
    Case cases[] = {
        {"scalar", make_scalar(2.5)},
        {"2x3", make_double({2, 3}, {1, 2, 3, 4, 5, 6})},
        {"2x3x4", make_double({2, 3, 4}, std::vector<double>(24, -1.25))},
        {"0x0", make_double({0, 0})},
        {"1x0", make_double({1, 0})},
        {"0x3", make_double({0, 3})},
        {"sparse", make_sparse(3, 2, {0, 1, 3}, {1, 0, 2}, {3, 5, 7})},
        {"sparse without entries", make_sparse(2, 3, {0, 0, 0, 0}, {}, {})},
    };
    arrays_before = mexhost_arrays_alive();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const mxArray* x = c.input.get();
        CallResult r = echo.call(1, {x});
        ASSERT_TRUE(r.ok) << r.message;
        ASSERT_EQ(r.outputs.size(), 1u);
        const mxArray* y = r.outputs[0].get();
        ASSERT_NE(y, nullptr);
        // A different pointer rules out the input handed straight back; the equal fingerprints
        // below then show that the copy has the same contents.
        EXPECT_NE(y, x);
        EXPECT_EQ(r.arrays_created, 1u);
        EXPECT_EQ(r.stray_arrays, 0u);
        EXPECT_EQ(r.foreign_outputs, 0u);
        EXPECT_EQ(r.blocks_outstanding, 0u);
        EXPECT_TRUE(r.inputs_unchanged);
        EXPECT_EQ(dims_of(y), dims_of(x));
        EXPECT_EQ(mxIsSparse(y), mxIsSparse(x));
        EXPECT_EQ(mexhost_fingerprint(y), mexhost_fingerprint(x));
        // r ends with this round of the loop and takes its output with it, so the allowance stays
        // at 1 however many cases are run.
        expect_host_back_to(1);
    }
}

TEST_F(EchoTest, NoRequestedOutputStillFillsTheFirstSlot)
{
    ArrayPtr x = make_scalar(1);
    CallResult r = echo.call(0, {x.get()});
    ASSERT_TRUE(r.ok) << r.message;
    // With 0 outputs requested there is still one slot, as in MATLAB, where plhs[0] may be set for
    // ans.
    ASSERT_EQ(r.outputs.size(), 1u);
    EXPECT_NE(r.outputs[0], nullptr);
}

TEST_F(EchoTest, ErrorsComeBackWithWhatTheCallHeldAndAreCleanedUp)
{
    ArrayPtr x = make_double({2, 2}, {1, 2, 3, 4});
    ArrayPtr complex = make_complex({1, 1}, {1}, {1});
    ArrayPtr fail0 = request(kFailAfter, 0);
    ArrayPtr fail3 = request(kFailAfter, 3);
    ArrayPtr huge = request(kMallocBytes, double(mexhost_allocation_limit()) * 2);
    arrays_before = mexhost_arrays_alive();
    const struct {
        const char* what;
        std::vector<const mxArray*> inputs;
        // Which allocation of the call is refused, counted from 1; 0 refuses none. With 1 the
        // output itself fails and nothing is held. With 3 the output and the first block succeed
        // and the second block fails, which leaves 1 array and 1 block.
        size_t fail_nth;
        const char* message;
        size_t arrays, blocks;
    } cases[] = {
        {"no input", {}, 0, "quvo_echo: one or two inputs required.", 0, 0},
        {"complex input", {complex.get()}, 0, "quvo_echo: unsupported input.", 0, 0},
        {"after output", {x.get(), fail0.get()}, 0, "quvo_echo: failed on request.", 1, 0},
        {"after blocks", {x.get(), fail3.get()}, 0, "quvo_echo: failed on request.", 1, 3},
        {"block too large", {x.get(), huge.get()}, 0, "Out of memory.", 0, 0},
        {"output not granted", {x.get()}, 1, "Out of memory.", 0, 0},
        {"block not granted", {x.get(), fail3.get()}, 3, "Out of memory.", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Armed directly before the call, so that counting starts with the module's own
        // allocations, and switched off directly after it.
        mexhost_fail_allocation(c.fail_nth);
        CallResult r = echo.call(1, c.inputs);
        mexhost_fail_allocation(0);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.arrays_created, c.arrays);
        EXPECT_EQ(r.blocks_outstanding, c.blocks);
        ASSERT_EQ(r.outputs.size(), 1u);
        EXPECT_EQ(r.outputs[0], nullptr);
        // The counts in r were taken before the clean-up: 3 blocks can be reported there while the
        // host is already back at its baseline here.
        expect_host_back_to(0);
    }
}

TEST_F(EchoTest, LeftoversOfASuccessfulCallAreReportedAndReleased)
{
    ArrayPtr x = make_scalar(3);
    ArrayPtr keep2 = request(kKeepBlocks, 2);
    ArrayPtr stray3 = request(kStrayArrays, 3);
    arrays_before = mexhost_arrays_alive();

    CallResult blocks = echo.call(1, {x.get(), keep2.get()});
    ASSERT_TRUE(blocks.ok) << blocks.message;
    EXPECT_EQ(blocks.blocks_outstanding, 2u);
    EXPECT_EQ(blocks.stray_arrays, 0u);

    CallResult strays = echo.call(1, {x.get(), stray3.get()});
    ASSERT_TRUE(strays.ok) << strays.message;
    // The output and the 3 strays make 4 created arrays; the output is not counted as a stray.
    EXPECT_EQ(strays.arrays_created, 4u);
    EXPECT_EQ(strays.stray_arrays, 3u);
    EXPECT_NE(strays.outputs[0], nullptr);
    expect_host_back_to(2);  // the two outputs
}

TEST_F(EchoTest, OutputThatIsNoNewArrayIsRefused)
{
    ArrayPtr x = make_scalar(3);
    ArrayPtr give_back = request(kReturnInput);
    arrays_before = mexhost_arrays_alive();
    CallResult r = echo.call(1, {x.get(), give_back.get()});
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.foreign_outputs, 1u);
    // The slot is emptied because r owns its outputs: keeping x there would give one array two
    // owners and destroy it twice.
    EXPECT_EQ(r.outputs[0], nullptr);
    EXPECT_EQ(mxGetScalar(x.get()), 3.0);  // still the test's, still alive
    expect_host_back_to(0);
}

TEST_F(EchoTest, WritingIntoAnInputIsSeen)
{
    ArrayPtr x = make_scalar(3);
    ArrayPtr write = request(kWriteInput);
    CallResult r = echo.call(1, {x.get(), write.get()});
    ASSERT_TRUE(r.ok) << r.message;
    // Writing into an input does not make the call fail, so a test has to look at this flag as
    // well as at r.ok.
    EXPECT_FALSE(r.inputs_unchanged);
}

TEST(DriverLoad, ModulesThatCannotBeLoadedAreReported)
{
    EXPECT_THROW(Module("/nonexistent/quvo_none.mexa64"), std::runtime_error);
#if defined(QUVO_FAULTY_MODULE)
    // Binds names the host does not export: loading with every symbol bound
    // at once must fail here, not at the first call.
    EXPECT_THROW(Module{QUVO_FAULTY_MODULE}, std::runtime_error);
#endif
}
