// The shape of a fit's unknowns and the record each knot interval keeps of
// its sites, shared by every stage of the fit.
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/spline_params.h"
#include "fit/band_factor.h"

// The unknowns: every control point of an open fit; the npts - 3 free ones
// of a closed fit, ordered so that control points 0, 1, 2 (which the last
// three intervals reach by wrapping) come last and form the border.
struct FitShape {
    int64_t intervals;  // m = npts - 3
    bool periodic;
    BandLayout layout;
};

inline FitShape fit_shape(int32_t npts, int32_t valdim, bool periodic)
{
    FitShape s;
    s.intervals = interval_count(npts);
    s.periodic = periodic;
    if (periodic) {
        s.layout.ncols = s.intervals;
        s.layout.nborder = static_cast<int32_t>(std::min<int64_t>(kMaxBorder, s.intervals));
    } else {
        s.layout.ncols = npts;
        s.layout.nborder = 0;
    }
    s.layout.nband = s.layout.ncols - s.layout.nborder;
    s.layout.nrhs = valdim;
    return s;
}

// The unknown that control point k + j (0 <= j < 4) of interval k is.
inline int64_t unknown_of(const FitShape& s, int64_t k, int j)
{
    const int64_t point = k + j;
    if (!s.periodic) {
        return point;
    }
    const int64_t m = s.intervals;
    const int64_t p = point % m - s.layout.nborder;
    return p < 0 ? p + m : p;
}

// The unknown back to the control point it stands for (the first of its
// copies for a closed fit).
inline int64_t control_point_of(const FitShape& s, int64_t p)
{
    return s.periodic ? (p + s.layout.nborder) % s.intervals : p;
}

// The record of one knot interval: the 4 x 4 upper triangle T of its rows
// (packed by rows), the rotated samples Z (4 rows of valdim), the residual
// its rows leave, and the sum and count of their weights. The records of a
// fit lie one after another, record_stride(valdim) doubles each.
namespace record_layout {
constexpr int kTriangle = 10;
constexpr int kRowStart[4] = {0, 4, 7, 9};
constexpr int kResidual = 10;
constexpr int kWeightSum = 11;
constexpr int kCount = 12;
constexpr int kSamples = 13;
}  // namespace record_layout

inline int64_t record_stride(int32_t valdim)
{
    return record_layout::kSamples + 4 * static_cast<int64_t>(valdim);
}

// A typed view of one record, writable or read-only (T = double or const
// double).
template <class T>
struct IntervalRecordOf {
    T* base;
    int32_t valdim;

    // T(i, i) .. T(i, 3), row i of the triangle from its diagonal on.
    T* row(int i) const { return base + record_layout::kRowStart[i]; }
    // T(i, j), j >= i.
    T& tri(int i, int j) const { return base[record_layout::kRowStart[i] + j - i]; }
    // The 10 entries of the triangle, row after row.
    T* triangle() const { return base; }
    // Z(i, :), the rotated samples of row i.
    T* z(int i) const { return base + record_layout::kSamples + i * static_cast<int64_t>(valdim); }
    // All 4 valdim of them.
    T* samples() const { return base + record_layout::kSamples; }
    T& residual() const { return base[record_layout::kResidual]; }
    T& weight_sum() const { return base[record_layout::kWeightSum]; }
    T& count() const { return base[record_layout::kCount]; }
};

using IntervalRecord = IntervalRecordOf<double>;
using ConstIntervalRecord = IntervalRecordOf<const double>;

inline IntervalRecord record_at(double* records, int32_t valdim, int64_t k)
{
    return IntervalRecord{records + k * record_stride(valdim), valdim};
}

inline ConstIntervalRecord record_at(const double* records, int32_t valdim, int64_t k)
{
    return ConstIntervalRecord{records + k * record_stride(valdim), valdim};
}
