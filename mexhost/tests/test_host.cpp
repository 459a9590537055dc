// The host's array operations, used directly, outside any call.
#include "mexhost_driver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

using namespace mexhost;
using Dims = std::vector<size_t>;

// The tests hand size_t buffers to the host and read mxGetIr and mxGetJc through size_t pointers,
// which needs the same type and not just the same width.
static_assert(std::is_same<mwSize, size_t>::value, "mwSize is size_t");
static_assert(std::is_same<mwIndex, size_t>::value, "mwIndex is size_t");
static_assert(std::is_same<mwSignedIndex, int64_t>::value, "mwSignedIndex is int64");
// A compiled module carries these codes as plain numbers. If an enumerator moved, such a module
// would ask for a different class and no compiler would notice.
static_assert(mxSTRUCT_CLASS == 2 && mxLOGICAL_CLASS == 3 && mxCHAR_CLASS == 4 &&
                  mxDOUBLE_CLASS == 6 && mxSINGLE_CLASS == 7 && mxINT32_CLASS == 12 &&
                  mxUINT64_CLASS == 15 && mxREAL == 0 && mxCOMPLEX == 1,
              "class and complexity codes");

namespace {

// What a host call throws, as its message; "" when it returns.
std::string error_of(const std::function<void()>& op)
{
    // Only MexError is turned into text; an exception of another type passes through and fails the
    // test. Since "" stands for a normal return, a check that accepts any refusal compares against
    // "" with EXPECT_NE.
    try {
        op();
    } catch (const MexError& e) {
        return e.what();
    }
    return "";
}

// given is what the caller passes, shape what the array must report. Missing extents are filled
// with 1 up to two dimensions, and trailing ones beyond the second are dropped. m is the first
// extent and n the product of the others.
struct ShapeCase {
    Dims given;
    Dims shape;
    size_t m, n, numel;
};

// For {2, 3, 4, 1, 1} the two last ones go, n is 3 * 4 = 12 and numel 2 * 12 = 24. The 1 inside
// {2, 1, 3} stays, because a longer extent follows it. {3, 0, 2} keeps three dimensions although n
// and numel are 0.
const ShapeCase kShapes[] = {
    {{}, {1, 1}, 1, 1, 1},
    {{5}, {5, 1}, 5, 1, 5},
    {{2, 3}, {2, 3}, 2, 3, 6},
    {{2, 3, 1}, {2, 3}, 2, 3, 6},
    {{2, 1, 3}, {2, 1, 3}, 2, 3, 6},
    {{2, 3, 4, 1, 1}, {2, 3, 4}, 2, 12, 24},
    {{0, 3}, {0, 3}, 0, 3, 0},
    {{3, 0, 2}, {3, 0, 2}, 3, 0, 0},
    {{0, 0}, {0, 0}, 0, 0, 0},
};

}  // namespace

TEST(HostCreate, NumericArraysTakeTheirShapeAndStartAtZero)
{
    for (const ShapeCase& c : kShapes) {
        // One class with 8-byte and one with 4-byte elements, so that the shape rules are tried
        // with both element sizes.
        for (mxClassID classid : {mxDOUBLE_CLASS, mxINT32_CLASS}) {
            SCOPED_TRACE(::testing::PrintToString(c.given) + " class " +
                         std::to_string(classid));
            // For the shape {} the count is 0 and data() may be null, so the host must not read an
            // extent in that case.
            ArrayPtr a(mxCreateNumericArray(c.given.size(), c.given.data(), classid,
                                            mxREAL));
            EXPECT_EQ(dims_of(a.get()), c.shape);
            EXPECT_EQ(mxGetM(a.get()), c.m);
            EXPECT_EQ(mxGetN(a.get()), c.n);
            EXPECT_EQ(mxGetNumberOfElements(a.get()), c.numel);
            EXPECT_EQ(mxIsDouble(a.get()), classid == mxDOUBLE_CLASS);
            // Empty arrays have null data, so their values are not read; the shape checks above
            // still apply to them.
            if (c.numel == 0) {
                EXPECT_EQ(mxGetData(a.get()), nullptr);
            } else if (classid == mxDOUBLE_CLASS) {
                EXPECT_EQ(doubles_of(a.get()), std::vector<double>(c.numel, 0.0));
            } else {
                EXPECT_EQ(int32s_of(a.get()), std::vector<int32_t>(c.numel, 0));
            }
        }
    }
    // An empty matrix keeps the extent that is not zero: 4x0 must not collapse to 0x0.
    ArrayPtr matrix(mxCreateDoubleMatrix(4, 0, mxREAL));
    EXPECT_EQ(dims_of(matrix.get()), (Dims{4, 0}));
    ArrayPtr complex(mxCreateDoubleMatrix(2, 2, mxCOMPLEX));
    EXPECT_TRUE(mxIsComplex(complex.get()));
}

TEST(HostCreate, UninitArraysTakeTheirShapeAndComeFilledWithThePattern)
{
    double pattern_double;
    int32_t pattern_int32;
    // The expected values are built from the same byte the host fills with, once for each element
    // size.
    std::memset(&pattern_double, MEXHOST_UNINIT_BYTE, sizeof pattern_double);
    std::memset(&pattern_int32, MEXHOST_UNINIT_BYTE, sizeof pattern_int32);
    for (const ShapeCase& c : kShapes) {
        for (mxClassID classid : {mxDOUBLE_CLASS, mxINT32_CLASS}) {
            SCOPED_TRACE(::testing::PrintToString(c.given) + " class " +
                         std::to_string(classid));
            ArrayPtr a(mxCreateUninitNumericArray(c.given.size(), c.given.data(), classid,
                                                  mxREAL));
            EXPECT_EQ(dims_of(a.get()), c.shape);
            EXPECT_EQ(mxGetNumberOfElements(a.get()), c.numel);
            EXPECT_EQ(mxIsDouble(a.get()), classid == mxDOUBLE_CLASS);
            if (c.numel == 0) {
                EXPECT_EQ(mxGetData(a.get()), nullptr);
            } else if (classid == mxDOUBLE_CLASS) {
                const std::vector<double> values = doubles_of(a.get());
                // Compared as bytes, because == on doubles is false for a NaN and would also take
                // -0.0 for 0.0; memcmp holds for whatever value the pattern forms.
                EXPECT_EQ(std::memcmp(values.data(),
                                      std::vector<double>(c.numel, pattern_double).data(),
                                      c.numel * sizeof(double)), 0);
            } else {
                EXPECT_EQ(int32s_of(a.get()), std::vector<int32_t>(c.numel, pattern_int32));
            }
        }
    }
    ArrayPtr matrix(mxCreateUninitNumericMatrix(3, 2, mxINT32_CLASS, mxREAL));
    EXPECT_EQ(dims_of(matrix.get()), (Dims{3, 2}));
    EXPECT_EQ(int32s_of(matrix.get()), std::vector<int32_t>(6, pattern_int32));
    // Pins the pattern to a fixed number: the byte four times over, read as an int32. The checks
    // above take the byte from the macro and would follow silently if it changed.
    EXPECT_EQ(pattern_int32, -1515870811);
}

TEST(HostCreate, NewSparseMatrixHasItsCapacityAndZeroColumnStarts)
{
    struct Case {
        // nzmax is the room asked for and capacity the room expected. They differ only for a
        // request of 0, which gets room for 1 entry.
        size_t m, n, nzmax, capacity;
    };
    for (const Case& c : {Case{3, 4, 5, 5}, Case{0, 2, 0, 1}, Case{7, 0, 3, 3}}) {
        SCOPED_TRACE(std::to_string(c.m) + "x" + std::to_string(c.n));
        ArrayPtr s(mxCreateSparse(c.m, c.n, c.nzmax, mxREAL));
        EXPECT_TRUE(mxIsSparse(s.get()) && mxIsDouble(s.get()) && !mxIsComplex(s.get()));
        EXPECT_EQ(mxGetM(s.get()), c.m);
        EXPECT_EQ(mxGetN(s.get()), c.n);
        // The element count is that of the full matrix, not of the stored entries: 3x4 gives 12
        // with room for 5.
        EXPECT_EQ(mxGetNumberOfElements(s.get()), c.m * c.n);
        EXPECT_EQ(mxGetData(s.get()), mxGetPr(s.get()));
        // Read to the last element of each: past it a sanitizer would stop us.
        const double* pr = mxGetPr(s.get());
        const size_t* ir = mxGetIr(s.get());
        const size_t* jc = mxGetJc(s.get());
        // A vector built from a size alone is filled with zeros, so these lines expect zero values
        // and row indices over the whole capacity. There is one more column start than there are
        // columns, so the 7x0 matrix still has one.
        EXPECT_EQ(std::vector<double>(pr, pr + c.capacity), std::vector<double>(c.capacity));
        EXPECT_EQ(std::vector<size_t>(ir, ir + c.capacity), std::vector<size_t>(c.capacity));
        EXPECT_EQ(std::vector<size_t>(jc, jc + c.n + 1), std::vector<size_t>(c.n + 1));
    }
    ArrayPtr dense = make_double({2, 2});
    // A full matrix has no row indices or column starts; asking for them gives null and is not an
    // error.
    EXPECT_EQ(mxGetIr(dense.get()), nullptr);
    EXPECT_EQ(mxGetJc(dense.get()), nullptr);
}

TEST(HostCreate, BuiltSparseMatrixHoldsTheGivenEntries)
{
    // [0 5; 3 0; 0 7]
    ArrayPtr s = make_sparse(3, 2, {0, 1, 3}, {1, 0, 2}, {3, 5, 7});
    // Column j owns the entries from jc[j] up to but not including jc[j + 1]. With {0, 1, 3},
    // column 0 has entry 0 (row 1, value 3) and column 1 has entries 1 and 2 (rows 0 and 2, values
    // 5 and 7).
    const size_t* jc = mxGetJc(s.get());
    EXPECT_EQ(std::vector<size_t>(jc, jc + 3), (std::vector<size_t>{0, 1, 3}));
    EXPECT_EQ(mxGetIr(s.get())[2], 2u);
    EXPECT_EQ(mxGetPr(s.get())[1], 5.0);
    // The scalar of a sparse matrix is its first stored value, here 3, although the element in the
    // first row and column is 0.
    EXPECT_EQ(mxGetScalar(s.get()), 3.0);
    // Rows must be in range and increasing within a column.
    EXPECT_NE(error_of([] { make_sparse(3, 1, {0, 2}, {2, 1}, {1, 1}); }), "");
    // With 3 rows the last valid row index is 2.
    EXPECT_NE(error_of([] { make_sparse(3, 1, {0, 1}, {3}, {1}); }), "");
    // Column starts must not fall: going from 2 to 1 would leave the second column with -1
    // entries.
    EXPECT_NE(error_of([] { make_sparse(3, 2, {0, 2, 1}, {0}, {1}); }), "");
}

TEST(HostQuery, ClassComplexitySparsityAndStructure)
{
    struct Case {
        const char* what;
        ArrayPtr array;
        bool is_double, is_complex, is_sparse, is_struct;
        size_t m, n;
    };
    Case cases[] = {
        {"double", make_double({2, 3}), true, false, false, false, 2, 3},
        {"complex", make_complex({1, 1}, {1}, {2}), true, true, false, false, 1, 1},
        {"int32", make_int32({1, 1}, {4}), false, false, false, false, 1, 1},
        {"single", make_single({1, 2}), false, false, false, false, 1, 2},
        {"logical", make_logical({1, 1}, {1}), false, false, false, false, 1, 1},
        {"char", make_string("abc"), false, false, false, false, 1, 3},
        {"sparse", make_sparse(4, 1, {0, 0}, {}, {}), true, false, true, false, 4, 1},
        {"struct", make_struct({1, 2}, {"a"}), false, false, false, true, 1, 2},
        {"cell", make_cell({1, 2}), false, false, false, false, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The label is also the expected answer for these two queries, so renaming the "single" or
        // "cell" case changes what is checked.
        EXPECT_EQ(mxIsSingle(c.array.get()), std::string(c.what) == "single");
        EXPECT_EQ(mxIsCell(c.array.get()), std::string(c.what) == "cell");
        EXPECT_EQ(mxIsDouble(c.array.get()), c.is_double);
        EXPECT_EQ(mxIsComplex(c.array.get()), c.is_complex);
        EXPECT_EQ(mxIsSparse(c.array.get()), c.is_sparse);
        EXPECT_EQ(mxIsStruct(c.array.get()), c.is_struct);
        EXPECT_EQ(mxGetM(c.array.get()), c.m);
        EXPECT_EQ(mxGetN(c.array.get()), c.n);
    }
}

TEST(HostQuery, ScalarIsElementZeroAsDouble)
{
    struct Case {
        const char* what;
        ArrayPtr array;
        double value;
    };
    Case cases[] = {
        {"double row", make_double({1, 2}, {2.5, 7}), 2.5},
        {"int32", make_int32({1, 1}, {-7}), -7},
        {"single", make_single({1, 1}, {1.5f}), 1.5},
        {"logical", make_logical({1, 1}, {1}), 1},
        {"empty sparse", make_sparse(1, 1, {0, 0}, {}, {}), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Exact comparison works because 1.5 has an exact single-precision form, so widening it to
        // double changes nothing.
        EXPECT_EQ(mxGetScalar(c.array.get()), c.value);
    }
    // An array without elements is an error, unlike the 1x1 sparse case above, which has an
    // element but no stored entry and gives 0. The temporary array lives until the end of the full
    // expression, so the pointer is valid during the call.
    EXPECT_EQ(error_of([] { mxGetScalar(make_double({0, 0}).get()); }),
              "mexhost: mxGetScalar: the array is empty.");
}

TEST(HostQuery, FieldLookupByElementAndName)
{
    const size_t before = mexhost_arrays_alive();
    {
        ArrayPtr s = make_struct({1, 2}, {"tmin", "npts"});
        set_field(s.get(), 0, "tmin", make_scalar(1.5));
        set_field(s.get(), 1, "npts", make_scalar(10));
        EXPECT_EQ(mxGetNumberOfFields(s.get()), 2);
        EXPECT_EQ(mxGetScalar(mxGetField(s.get(), 0, "tmin")), 1.5);
        EXPECT_EQ(mxGetScalar(mxGetField(s.get(), 1, "npts")), 10.0);
        EXPECT_EQ(mxGetField(s.get(), 0, "npts"), nullptr);  // never set
        EXPECT_EQ(mxGetField(s.get(), 0, "Tmin"), nullptr);  // names match exactly
        EXPECT_EQ(mxGetField(s.get(), 2, "tmin"), nullptr);  // past the last element
        // Replacing a value destroys the old one.
        set_field(s.get(), 0, "tmin", make_scalar(2.5));
        // The three are the structure, the new tmin of element 0 and the npts of element 1. Had
        // the replaced scalar been kept, there would be four.
        EXPECT_EQ(mexhost_arrays_alive(), before + 3);

        ArrayPtr empty = make_struct({0, 0}, {"tmin"});
        EXPECT_EQ(mxGetNumberOfElements(empty.get()), 0u);
        // Index 0 is already out of range when the structure has no elements, even though the
        // field name exists.
        EXPECT_EQ(mxGetField(empty.get(), 0, "tmin"), nullptr);

        ArrayPtr plain = make_scalar(1);
        EXPECT_EQ(mxGetNumberOfFields(plain.get()), 0);
        EXPECT_EQ(mxGetField(plain.get(), 0, "tmin"), nullptr);

        // A value cannot sit in two places, nor a structure in itself.
        mxArray* held = mxGetField(s.get(), 1, "npts");
        // held belongs to element 1. Taking it a second time would destroy it twice, a structure
        // inside itself would have no outer owner to release it, and destroying held directly
        // would leave the structure with a dangling pointer. Each attempt has to be refused and
        // change nothing, or the count after the block would be off.
        EXPECT_NE(error_of([&] { mexhost_set_field(s.get(), 0, "tmin", held); }), "");
        EXPECT_NE(error_of([&] { mexhost_set_field(s.get(), 0, "tmin", s.get()); }), "");
        EXPECT_NE(error_of([&] { mexhost_destroy(held); }), "");
    }
    EXPECT_EQ(mexhost_arrays_alive(), before);  // fields go with the structure
}

TEST(HostQuery, CellElementsByIndexUnsetOnesNull)
{
    const size_t before = mexhost_arrays_alive();
    {
        ArrayPtr c = make_cell({1, 3});
        set_cell(c.get(), 0, make_scalar(1.5));
        set_cell(c.get(), 2, make_double({1, 2}, {3, 4}));
        EXPECT_EQ(mxGetScalar(mxGetCell(c.get(), 0)), 1.5);
        EXPECT_EQ(mxGetCell(c.get(), 1), nullptr);  // never set, as in MATLAB
        EXPECT_EQ(mxGetN(mxGetCell(c.get(), 2)), 2u);
        EXPECT_EQ(mxGetCell(c.get(), 3), nullptr);  // past the last element
        // Asking something that is not a cell gives null and no error.
        EXPECT_EQ(mxGetCell(make_scalar(1).get(), 0), nullptr);
        // The cell's shape is the same before and after the change, so the fingerprint has to take
        // in the elements for the two values to differ.
        const uint64_t before_change = mexhost_fingerprint(c.get());
        set_cell(c.get(), 0, make_scalar(2.5));  // destroys the old value
        EXPECT_NE(mexhost_fingerprint(c.get()), before_change);
        // The cell and its elements 0 and 2; element 1 is unset and adds nothing.
        EXPECT_EQ(mexhost_arrays_alive(), before + 3);
        mxArray* held = mxGetCell(c.get(), 2);
        EXPECT_NE(error_of([&] { mexhost_set_cell(c.get(), 1, held); }), "");
        EXPECT_NE(error_of([&] { mexhost_destroy(held); }), "");
    }
    EXPECT_EQ(mexhost_arrays_alive(), before);  // elements go with the cell
}

TEST(HostMemory, BlocksAreCountedUntilFreed)
{
    const size_t before = mexhost_blocks_outstanding();
    void* a = mxMalloc(24);
    // A block of 0 bytes is still a block: it has its own address, is counted and has to be freed.
    void* b = mxMalloc(0);
    EXPECT_NE(a, b);
    EXPECT_EQ(mexhost_blocks_outstanding(), before + 2);
    mxFree(a);
    // Freeing null changes nothing, so the count below drops by one for a alone.
    mxFree(nullptr);
    EXPECT_EQ(mexhost_blocks_outstanding(), before + 1);
    // The second free is recognised because a is no longer outstanding. Keep mxMalloc out from
    // between the two frees: a new block could get the same address and make this free valid.
    EXPECT_EQ(error_of([&] { mxFree(a); }),
              "mexhost: mxFree: the pointer is not an outstanding mxMalloc block.");
    mxFree(b);
    EXPECT_EQ(mexhost_blocks_outstanding(), before);
}

TEST(HostErrors, ErrorReportThrowsTheMessage)
{
    try {
        mexErrMsgTxt("'npts': non-existant field.");
        // Without this line the test would pass if the call simply returned.
        FAIL() << "mexErrMsgTxt returned";
    } catch (const MexError& e) {
        EXPECT_STREQ(e.what(), "'npts': non-existant field.");
        // No call is open here, so the counts carried by the exception are zero.
        EXPECT_EQ(e.arrays_in_call, 0u);
        EXPECT_EQ(e.blocks_in_call, 0u);
    }
}

TEST(HostErrors, FailedAllocationEndsWithOutOfMemory)
{
    // 2^33 squared is 2^66, which is 0 in 64 bits. An unchecked product would look like an empty
    // array and succeed.
    const size_t huge = size_t(1) << 33;
    const Dims overflowing = {huge, huge};
    // The limit cases have sizes that fit in 64 bits: 2^31 x 8 doubles are 2^37 bytes. The
    // overflow cases do not fit: SIZE_MAX columns need one more column start than that, and the
    // sum wraps to 0.
    const struct {
        const char* what;
        // Counted from 1, with 0 for no injected failure. In the case with 2 the matrix is created
        // and the block refused; the ArrayPtr then releases the matrix as the exception passes, so
        // the array count still balances.
        size_t fail_nth;
        std::function<void()> op;
    } cases[] = {
        {"injected, matrix", 1, [] { mxCreateDoubleMatrix(1, 1, mxREAL); }},
        {"injected, sparse", 1, [] { mxCreateSparse(2, 2, 4, mxREAL); }},
        {"injected, block", 1, [] { mxMalloc(8); }},
        {"injected, second", 2, [] { ArrayPtr a(mxCreateDoubleMatrix(1, 1, mxREAL));
                                     mxMalloc(8); }},
        {"over the limit, block", 0, [] { mxMalloc(mexhost_allocation_limit() + 1); }},
        {"over the limit, array", 0, [] { mxCreateDoubleMatrix(size_t(1) << 31, 8, mxREAL); }},
        {"extents overflow", 0, [&] { mxCreateNumericArray(2, overflowing.data(),
                                                           mxDOUBLE_CLASS, mxREAL); }},
        {"columns overflow", 0, [&] { const Dims d = {0, huge, huge};
                                      // The first extent of 0 makes the element count 0, but the
                                      // column count is huge * huge and overflows, so it needs a
                                      // check of its own.
                                      mxCreateNumericArray(3, d.data(), mxINT32_CLASS, mxREAL); }},
        {"column starts overflow", 0, [] { mxCreateSparse(1, SIZE_MAX, 1, mxREAL); }},
    };
    const size_t arrays = mexhost_arrays_alive();
    const size_t blocks = mexhost_blocks_outstanding();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        mexhost_fail_allocation(c.fail_nth);
        EXPECT_EQ(error_of(c.op), "Out of memory.");
        EXPECT_EQ(mexhost_arrays_alive(), arrays);
        EXPECT_EQ(mexhost_blocks_outstanding(), blocks);
    }
    // The setting belongs to the host and outlasts this test; a failure left armed would strike an
    // allocation in a later one.
    mexhost_fail_allocation(0);
}

TEST(HostErrors, MisuseIsReportedNotRead)
{
    // Reading this array through a double pointer would take 8 bytes from a single 4-byte element.
    ArrayPtr ints = make_int32({1, 1});
    const Dims dims = {1, 1};
    const struct {
        std::function<void()> op;
        const char* message;
    } cases[] = {
        {[&] { mxGetPr(ints.get()); }, "mexhost: mxGetPr: the array is not of class double."},
        {[] { mxGetM(nullptr); }, "mexhost: mxGetM: the array is null."},
        {[&] { mxCreateNumericArray(2, dims.data(), mxSTRUCT_CLASS, mxREAL); },
         "mexhost: mxCreateNumericArray: the class is not numeric."},
        {[] { mxGetScalar(make_struct({1, 1}, {"a"}).get()); },
         "mexhost: mxGetScalar: the array has no numeric value."},
    };
    // The whole text is compared, including the name of the operation, so a report from a
    // different host function would not pass.
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(c.op), c.message);
    }
}

TEST(HostMapped, ClaimsMoreElementsThanMemoryAndReadsAsZero)
{
    // That is 2147483651, past the largest signed 32-bit value, so a count or index kept in an int
    // would go wrong.
    const size_t n = (size_t(1) << 31) + 3;  // 16 GiB of doubles
    ArrayPtr a = make_mapped({n, 1});
    EXPECT_EQ(mxGetNumberOfElements(a.get()), n);
    EXPECT_EQ(mxGetM(a.get()), n);
    double* pr = mxGetPr(a.get());
    EXPECT_EQ(pr[0], 0.0);
    // The last element lies 16 GiB behind the first, which shows that the claimed range is
    // readable up to its end.
    EXPECT_EQ(pr[n - 1], 0.0);
    pr[n - 1] = 4.0;  // writing takes one page
    EXPECT_EQ(pr[n - 1], 4.0);
    mexhost_fingerprint(a.get());  // leaves the data out: returns at once
}

// EXPECT_DEATH runs its statement in a child process, so neither the open call nor the exit
// reaches other tests. mexhost_begin_call makes the child's main thread the calling one, and the
// mxMalloc in the new thread then breaks the rule. Googletest runs suites whose names end in
// DeathTest before the others.
TEST(HostThreadsDeathTest, ChangesFromAnotherThreadDuringACallEndTheProcess)
{
    // A kernel's worker thread taking host memory would race the host's
    // bookkeeping; the host stops at once instead.
    EXPECT_DEATH(
        {
            mexhost_begin_call();
            std::thread([] { mxMalloc(8); }).join();
        },
        "mxMalloc called from a thread other than the one that called mexFunction");
}
