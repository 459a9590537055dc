// Cubic B-spline basis weights and the derivative scale.
//
// The grouping of every double operation below is fixed: the evaluation
// kernel and both collocation modules must get the same weights bit for bit
// for the same u. Build with -ffp-contract=off so no multiply-add is fused.
#pragma once

#include <cstdint>

// w[j] is the weight of control point k + j of the site's interval k.
struct BasisWeights {
    double w[4];
};

using BasisRoutine = void (*)(double u, BasisWeights& weights);

// Values of the four basis functions at u.
void basis_d0(double u, BasisWeights& weights);
// First derivatives with respect to u.
void basis_d1(double u, BasisWeights& weights);
// Second derivatives with respect to u.
void basis_d2(double u, BasisWeights& weights);
// Third derivatives with respect to u (constant on an interval).
void basis_d3(double u, BasisWeights& weights);

// The basis routine of order dt (0 to 3), or nullptr for any other order.
BasisRoutine select_basis(int32_t dt);

// 1 / h^dt by repeated squaring: turns a derivative with respect to u into
// one with respect to the site. Exactly 1.0 for dt = 0, whatever h is.
double derivative_scale(double h, int32_t dt);
