// Solves with the sparse Cholesky factor the host's chol returns, R'R x =
// b for R upper triangular in compressed columns, without forming R' (the
// host's transpose of a factor of 7 million entries costs more than the
// solves).
#pragma once

#include <cstdint>

// Whether R (n x n, compressed columns) is upper triangular with its
// diagonal stored last in every column and that diagonal finite and
// nonzero: every other row index of column j is below j.
bool factor_is_upper(int64_t n, const double* values, const uint64_t* rows, const uint64_t* colstart);

// Overwrites x (n x k, column-major) with R \ (R' \ x) for a factor that
// passes factor_is_upper. Every column is solved alone in a fixed order:
// forward, y_j = (x_j - sum over the column's entries in stored order of
// R(i, j) y_i) / R(j, j); backward, x_j = y_j / R(j, j), then y_i -= R(i, j)
// x_j down the column. Columns go to the team four at a time; the bits do
// not depend on the grouping or the threads. Returns false, x untouched,
// when its scratch (n x 4 doubles per group of columns) cannot be had.
bool factor_solve(int64_t n, const double* values, const uint64_t* rows, const uint64_t* colstart, double* x,
                  int64_t k);
