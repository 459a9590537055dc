// The modules loaded in the stand-in host, and small builders for
// their arguments.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "mexhost_driver.h"

namespace quvo_test {

inline std::string module_path(const char* name)
{
    return std::string(QUVO_MODULE_DIR) + "/" + name + QUVO_MEX_SUFFIX;
}

struct Modules {
    mexhost::Module sample{module_path("quvo_sample")};
    mexhost::Module basis{module_path("quvo_basis")};
    mexhost::Module basis_ord{module_path("quvo_basis_ord")};
    mexhost::Module localize{module_path("quvo_localize")};
};

inline mexhost::ArrayPtr spline(double tmin, double tmax, double npts, double valdim)
{
    return mexhost::make_scalar_struct(
        {{"tmin", tmin}, {"tmax", tmax}, {"npts", npts}, {"valdim", valdim}});
}

inline mexhost::ArrayPtr row(const std::vector<double>& values)
{
    return mexhost::make_double({1, values.size()}, values);
}

// A call that must be refused before it creates anything.
struct Refusal {
    const char* what;
    const mexhost::Module* module;
    int nlhs;
    std::vector<const mxArray*> inputs;
    const char* message;
};

// Each refusal ends with its message, and with no array created, no host
// memory held and no input written.
inline void expect_clean_refusals(const std::vector<Refusal>& cases)
{
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        const mexhost::CallResult r = c.module->call(c.nlhs, c.inputs);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.arrays_created, 0u);
        EXPECT_EQ(r.blocks_outstanding, 0u);
        EXPECT_TRUE(r.inputs_unchanged);
    }
}

}  // namespace quvo_test
