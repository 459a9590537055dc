/*
 * Selects the weight routine of a derivative order and computes the factor 1 / h^dt.
 */
#include "core/basis.h"

BasisRoutine select_basis(int32_t dt)
{
    switch (dt) {
    case 0: return basis_d0;
    case 1: return basis_d1;
    case 2: return basis_d2;
    case 3: return basis_d3;
    default: return nullptr;
    }
}

double derivative_scale(double h, int32_t dt)
{
    double p = 1.0;
    double b = h;
    // |dt| as unsigned, so that INT32_MIN gives 2^31 without overflow.
    uint32_t e = dt < 0 ? 0u - static_cast<uint32_t>(dt) : static_cast<uint32_t>(dt);
    // For dt = 3, p becomes h, b becomes h^2, and p then becomes h^3.
    while (e != 0u) {
        if (e & 1u) {
            p = p * b;
        }
        e >>= 1;
        if (e == 0u) {
            break;
        }
        b = b * b;
    }
    if (dt < 0) {
        p = 1.0 / p;
    }
    return 1.0 / p;
}
