// The four modules loaded in the stand-in host, and small builders for
// their arguments.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "mexhost_driver.h"

namespace quvo_test {

inline std::string module_path(const char* name)
{
    return std::string(QUVO_MODULE_DIR) + "/" + name + ".mexa64";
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

}  // namespace quvo_test
