// The first stage of a fit: the sites reduced, interval by interval, into
// the records of fit_record.h, and records of separate sets of sites
// merged into the records of all of them.
//
// Each interval keeps the 4 x 4 triangle of its rows by Givens rotations
// (a run of sites in one interval by Householder reflections; sites in any
// order are first sorted by interval, a chunk at a time and stably, so that
// they come in runs too), so the state of any number of sites is
// O(npts x valdim), and merging two states rotates the rows of one into
// the other, interval by interval, in O(npts).
#pragma once

#include <cstdint>

#include "core/isa.h"
#include "fit/fit_memory.h"
#include "fit/fit_problem.h"
#include "fit/fit_record.h"

// The reduced samples of one grid: its records and the two scales they are
// held in. Rows hold sqrt(w / wmax) times the basis values (wmax 0 while no
// site of positive weight entered), samples are held times 2^-shift.
struct FitState {
    double tmin;
    double tmax;
    int32_t npts;
    int32_t valdim;
    bool periodic;
    double wmax;
    int32_t shift;
    double* records;  // interval_count(npts) records
};

struct WeightScan {
    int64_t first_bad;  // 0-based, n if none
    int64_t positive;
    double max;
};

// The weights' check, the count of those positive and the largest.
WeightScan scan_weights(const double* w, int32_t n);

// Doubles of scratch reduce_samples takes at most.
double reduce_scratch_doubles(const FitProblem& p);

// Reduces the sites of p, weights scaled by 1 / wmax (wmax > 0, or 0 when
// no weight is positive), into records (zeroed by the caller). Gives
// FIT_OK, FIT_SITE_OUTSIDE (details: the first site, the count),
// FIT_BAD_SAMPLE (detail: the first site) or FIT_NO_MEMORY. Samples whose
// squares would leave the doubles' range are held scaled by 2^-shift.
// isa picks the instruction-set version of the per-site loops
// (core/isa.h); every version gives the same bits.
int32_t reduce_samples(const FitProblem& p, double wmax, FitMemory& memory, double* records,
                       int32_t& shift, FitResult& result, int32_t isa = KERNEL_ISA_AUTO);

// The sum of the squares of the samples the records hold: the residual of
// the zero fit.
double records_energy(const FitShape& s, const double* records);

// Brings a state whose samples' squares lie outside the range the solve
// works in back into it by a power of two (exact but for subnormals).
void normalise_state(FitState& state);

// Whether an interval's record holds no site.
inline bool record_empty(const ConstIntervalRecord& r) { return r.count() == 0.0; }

// Rotates the rows of record from into record into: into then holds the
// reduction of both sets of sites. row is scratch of valdim.
void merge_record(double* into, const double* from, int32_t valdim, double* row);

// The public merge: state from (same grid) into state into, both brought to
// the larger weight scale and sample shift first. Intervals without sites
// are the identity exactly: an empty record takes the other's as it is.
// row is scratch of merge_scratch_doubles(valdim).
inline int64_t merge_scratch_doubles(int32_t valdim) { return valdim + record_stride(valdim); }
void merge_state(FitState& into, const FitState& from, double* row);

// The same for a state held as the m-files hold it (pack_records' arrays)
// with its weight scale and sample shift.
void merge_packed_state(FitState& into, double from_wmax, int32_t from_shift, const double* count,
                        const double* wsum, const double* rss, const double* triangles,
                        const double* rhs, double* row);

// Brings a state to weight scale wmax >= state.wmax and sample shift
// `shift` (a power of two, exact but for subnormals).
void rescale_state(FitState& state, double wmax, int32_t shift);

// Rows of an interval's triangle below 1e-8 of its norm are what is left of
// sites that coincide up to rounding: dropped into the residual (see the
// source), as the solve does before anything else.
void drop_merged_rows(const FitShape& s, double* records);

// The records of m intervals to and from the arrays of a state as the
// m-files hold it: count, wsum, rss (1 x m each), triangles (10 x m),
// rhs (4 valdim x m).
void pack_records(const double* records, int64_t m, int32_t valdim, double* count, double* wsum,
                  double* rss, double* triangles, double* rhs);
void unpack_records(int64_t m, int32_t valdim, const double* count, const double* wsum,
                    const double* rss, const double* triangles, const double* rhs, double* records);
