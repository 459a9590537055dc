// The host operations each module binds, read from its dynamic symbol table.
#include "import_check.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

using namespace mexhost;
using Names = std::vector<std::string>;

namespace {

// Works on its own copy. Names come in symbol table order, which is up to the linker, so lists of
// several names are sorted before they are compared.
Names sorted(Names names)
{
    std::sort(names.begin(), names.end());
    return names;
}

bool exists(const std::string& path)
{
    struct stat st;
    // Whatever makes stat fail counts as not there, including a directory that may not be
    // searched.
    return stat(path.c_str(), &st) == 0;
}

HostImportReport report_for(const std::string& path, const Names& required)
{
    DynamicSymbols symbols;
    std::string error;
    // An ASSERT cannot be used in a function that returns a value. After a failed read the check
    // therefore goes on with whatever symbols holds, and this message is the one to read first.
    EXPECT_TRUE(read_dynamic_symbols(path, symbols, error)) << path << ": " << error;
    return check_host_imports(symbols, required);
}

void expect_clean(const HostImportReport& r)
{
    // The lists are compared one by one rather than through clean(), so that a failure prints the
    // names at fault.
    EXPECT_EQ(r.plain_64bit, Names{});
    EXPECT_EQ(r.not_allowed, Names{});
    EXPECT_EQ(r.missing, Names{});
    EXPECT_TRUE(r.exports_entry) << "mexFunction is not exported";
}

}  // namespace

TEST(ImportCheck, EchoFixtureBindsTheLongNamesOnly)
{
    // The list names operations the module has to bind; one it does not bind ends up in missing.
    const HostImportReport r = report_for(
        QUVO_ECHO_MODULE,
        {"mxGetDimensions_730", "mxGetNumberOfDimensions_730", "mxCreateNumericArray_730",
         "mxCreateDoubleMatrix_730", "mxCreateSparse_730", "mxGetIr_730", "mxGetJc_730",
         "mxMalloc", "mxFree", "mexErrMsgTxt"});
    expect_clean(r);
}

TEST(ImportCheck, FaultyFixtureIsCaughtOnEveryCount)
{
    // mxGetPr is asked for because the fixture does not bind it, which gives missing something to
    // report.
    const HostImportReport r = report_for(QUVO_FAULTY_MODULE, {"mxGetPr"});
    // A name goes into one list only: these two are accepted operations under the wrong name and
    // do not appear again in not_allowed.
    EXPECT_EQ(sorted(r.plain_64bit), (Names{"mxCreateSparse", "mxGetField"}));
    EXPECT_EQ(sorted(r.not_allowed), (Names{"mexPrintf", "mxDestroyArray"}));
    EXPECT_EQ(r.missing, Names{"mxGetPr"});
    EXPECT_FALSE(r.exports_entry);  // hidden
    EXPECT_FALSE(r.clean());
}

TEST(ImportCheck, UnreadableFilesAreRefusedWithoutReadingPastThem)
{
    std::ifstream in(QUVO_ECHO_MODULE, std::ios::binary);
    // The extra parentheses around the first iterator are needed; without them the line would
    // declare a function.
    const std::string image((std::istreambuf_iterator<char>(in)),
                            std::istreambuf_iterator<char>());
    // A file that could not be opened gives an empty image, and image.size() - 1 would wrap around
    // below.
    ASSERT_GT(image.size(), 4096u);
    const std::string path = ::testing::TempDir() + "mexhost_truncated.mexa64";
    // Cut inside the header, before the section table (at the file's end),
    // and a file that is no ELF at all.
    const std::string cuts[] = {image.substr(0, 3), image.substr(0, 40),
                                image.substr(0, image.size() / 2),
                                image.substr(0, image.size() - 1),
                                std::string(200, 'x')};
    // 3 bytes are fewer than the 4-byte ELF magic, and 40 end inside the 64-byte header of a
    // 64-bit ELF file.
    for (const std::string& content : cuts) {
        SCOPED_TRACE(content.size());
        // The unnamed stream is closed at the end of this statement, so the content is on disk
        // before it is read back. trunc matters for the last case, whose 200 bytes replace a
        // longer file.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        DynamicSymbols symbols;
        // New in each round, so that a message from an earlier cut cannot satisfy the check below.
        std::string error;
        EXPECT_FALSE(read_dynamic_symbols(path, symbols, error));
        EXPECT_NE(error, "");
    }
    std::remove(path.c_str());
    DynamicSymbols symbols;
    std::string error;
    EXPECT_FALSE(read_dynamic_symbols("/nonexistent/x.mexa64", symbols, error));
}

// file is relative to the module directory; required holds the operations the module is expected
// to bind, in any order.
struct ModuleCase {
    const char* file;
    Names required;
};

// Keeps the registered test names stable (the default prints raw bytes).
void PrintTo(const ModuleCase& c, std::ostream* os)
{
    *os << c.file;
}

class ModuleImports : public ::testing::TestWithParam<ModuleCase> {};

TEST_P(ModuleImports, BindsOnlyAllowedNamesUnderTheirLongForm)
{
    const std::string path = std::string(QUVO_MEXHOST_MODULE_DIR) + "/" + GetParam().file;
    if (!exists(path)) {
        // A build that demands the modules turns a missing one into a failure; otherwise the case
        // is skipped. Both macros return from the test, so a missing file is not read.
        if (QUVO_MEXHOST_REQUIRE_MODULES) {
            FAIL() << path << " is missing";
        }
        GTEST_SKIP() << path << " is not built";
    }
    expect_clean(report_for(path, GetParam().required));
}

// A kernel that stops using a listed operation fails here as missing one, so its list has to
// change together with its calls.
INSTANTIATE_TEST_SUITE_P(
    Modules, ModuleImports,
    ::testing::Values(
        ModuleCase{"quvo_sample.mexa64",
                   {"mxGetField_730", "mxGetNumberOfDimensions_730", "mxGetDimensions_730",
                    "mxCreateUninitNumericMatrix_730", "mxCreateUninitNumericArray_730", "mxGetPr",
                    "mxGetScalar", "mxMalloc", "mxFree", "mexErrMsgTxt"}},
        ModuleCase{"quvo_basis.mexa64",
                   {"mxGetField_730", "mxCreateSparse_730", "mxGetIr_730", "mxGetJc_730",
                    "mxGetPr", "mexErrMsgTxt"}},
        ModuleCase{"quvo_basis_ord.mexa64",
                   {"mxGetField_730", "mxCreateSparse_730", "mxGetIr_730", "mxGetJc_730",
                    "mxGetPr", "mxGetScalar", "mexErrMsgTxt"}},
        ModuleCase{"quvo_localize.mexa64",
                   {"mxGetNumberOfDimensions_730", "mxGetDimensions_730",
                    "mxCreateUninitNumericArray_730", "mxGetPr", "mxGetData", "mxGetScalar",
                    "mexErrMsgTxt"}},
        ModuleCase{"quvo_grid_sample.mexa64",
                   {"mxGetField_730", "mxGetCell_730", "mxGetNumberOfDimensions_730",
                    "mxGetDimensions_730", "mxCreateUninitNumericArray_730", "mxIsSingle",
                    "mxIsCell", "mxGetData", "mxMalloc", "mxFree", "mexErrMsgTxt"}},
        ModuleCase{"quvo_grid_gradient.mexa64",
                   {"mxGetField_730", "mxGetCell_730", "mxCreateUninitNumericArray_730",
                    "mxIsSingle", "mxGetData", "mexErrMsgTxt"}},
        ModuleCase{"quvo_grid_basis.mexa64",
                   {"mxGetField_730", "mxCreateSparse_730", "mxGetIr_730", "mxGetJc_730",
                    "mxGetPr", "mexErrMsgTxt"}},
        ModuleCase{"quvo_grid_adjoint.mexa64",
                   {"mxGetField_730", "mxCreateUninitNumericArray_730", "mxIsSingle",
                    "mxGetData", "mexErrMsgTxt"}}),
    [](const ::testing::TestParamInfo<ModuleCase>& info) {
        // Googletest allows only letters, digits and underscores in these names, so the part from
        // the dot on is cut: quvo_sample.mexa64 becomes quvo_sample. Two files must not share the
        // part before the dot, as the names have to be unique.
        std::string name = info.param.file;
        return name.substr(0, name.find('.'));
    });
