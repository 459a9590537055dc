// Results of the kernels that can fail. The kernels never talk to the host;
// the entry point turns a status into its message.
#pragma once

#include <cstdint>

enum KernelStatus : int32_t {
    KERNEL_OK = 0,
    KERNEL_SITE_OUTSIDE = 1,  // a collocation site outside the domain
    KERNEL_NO_MEMORY = 2,     // scratch could not be obtained
    KERNEL_BAD_ORDER = 3,     // no basis routine for the derivative order
    KERNEL_BAD_DOMAIN = 4,    // the record's domain holds no interval
};
