#include "fit/fit_spline.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/spline_params.h"
#include "fit/band_factor.h"
#include "fit/fit_factor.h"
#include "fit/fit_smoothing.h"
#include "fit/weak_penalty.h"

namespace {

void fill_nan(double* ctrlpts, int64_t count)
{
    for (int64_t i = 0; i < count; ++i) {
        ctrlpts[i] = NAN;
    }
}

// The arrays of a FitWork, taken from memory; false when it runs out.
bool take_work(const FitShape& s, FitMemory& memory, FitWork& w)
{
    const int64_t ncols = s.layout.ncols;
    const int32_t valdim = s.layout.nrhs;
    w.factor = memory.take(ncols * factor_stride(s.layout));
    w.x = memory.take(ncols * valdim);
    w.best_x = memory.take(ncols * valdim);
    w.work = memory.take(3 * ncols);
    w.inverse = memory.take(ncols * kRhsSlot);
    w.rhs = memory.take(valdim);
    w.free_part = memory.take(2 * static_cast<int64_t>(valdim));
    return !memory.failed;
}

}  // namespace

int64_t fit_sites_needed(int32_t npts, bool periodic, bool penalised, bool gcv)
{
    if (!penalised && !gcv) {
        return periodic ? interval_count(npts) : npts;
    }
    // The penalty leaves straight lines free (constants for a closed
    // curve); the GCV score needs one site more than that.
    const int64_t free_part = periodic ? 1 : 2;
    return gcv ? free_part + 1 : free_part;
}

double solve_scratch_doubles(int32_t npts, int32_t valdim, bool periodic, const FitSolve& how)
{
    const FitShape s = fit_shape(npts, valdim, periodic);
    double doubles = work_doubles(s);
    if (how.gcv || how.lambda > 0.0) {
        doubles += sensitivity_scratch_doubles(s);
    }
    if (how.lambda > 0.0 && !how.gcv) {
        // The fit of a weak penalty, should the data call for it.
        doubles += weak_scratch_doubles(s);
    }
    return doubles;
}

double fit_scratch_doubles(const FitProblem& p)
{
    const double records = static_cast<double>(interval_count(p.npts)) *
                           static_cast<double>(record_stride(p.valdim));
    const FitSolve how{p.lambda, p.gcv, p.want_info};
    return records + reduce_scratch_doubles(p) + solve_scratch_doubles(p.npts, p.valdim, p.periodic, how);
}

FitResult screen_fit(const FitProblem& p, double& wmax)
{
    FitResult r = fit_result(p.lambda);
    wmax = 1.0;
    int64_t positive = p.n;
    if (p.weights != nullptr) {
        const WeightScan ws = scan_weights(p.weights, p.n);
        if (ws.first_bad < p.n) {
            r.status = FIT_BAD_WEIGHT;
            r.detail1 = ws.first_bad + 1;
            return r;
        }
        wmax = ws.max;
        positive = ws.positive;
    }
    const int64_t needed = fit_sites_needed(p.npts, p.periodic, p.lambda > 0.0, p.gcv);
    if (positive < needed) {
        r.status = FIT_TOO_FEW_SITES;
        r.detail1 = positive;
        r.detail2 = needed;
    }
    return r;
}

void solve_state(FitState& state, const FitSolve& how, FitMemory& memory, double* ctrlpts,
                 FitResult& r)
{
    const int32_t npts = state.npts;
    const int32_t valdim = state.valdim;
    const int64_t ncontrol = static_cast<int64_t>(npts) * valdim;
    r = fit_result(how.lambda);
    fill_nan(ctrlpts, ncontrol);
    const bool penalised = how.gcv || how.lambda > 0.0;
    const double wmax = state.wmax;
    // unscale turns the fit of scaled samples back into the samples' units.
    const double unscale = state.shift != 0 ? std::ldexp(1.0, state.shift) : 1.0;

    const FitShape s = fit_shape(npts, valdim, state.periodic);
    const BandLayout& layout = s.layout;
    const int64_t ncols = layout.ncols;
    FitWork w{};
    w.records = state.records;
    const int mark = memory.mark();
    if (!take_work(s, memory, w)) {
        memory.release_to(mark);
        r.status = FIT_NO_MEMORY;
        return;
    }

    drop_merged_rows(s, w.records);
    double nsites = 0.0;
    double wsum = 0.0;
    for (int64_t k = 0; k < s.intervals; ++k) {
        const ConstIntervalRecord rec = record_at(static_cast<const double*>(w.records), valdim, k);
        nsites += rec.count();
        wsum += rec.weight_sum();
    }
    const double scale = data_scale(s, w.records);

    double* free_part = w.free_part;
    if (penalised) {
        const double cond = fit_free_part(s, w.records, free_part, w.rhs);
        if (!(cond <= kFitConditionBound)) {
            r.status = FIT_LINE_UNDETERMINED;
            r.condest = cond;
            memory.release_to(mark);
            return;
        }
        deflate_samples(s, w.records, free_part);
    }

    // lambda = 3 h^3 wmax sigma^2 (weights enter scaled by 1 / wmax); in
    // logarithms, since h^3 and lambda may lie far outside the doubles'
    // range while rho does not.
    const double h = knot_spacing(state.tmin, state.tmax, npts);
    const double log_unit = std::log(3.0) + 3.0 * std::log(h) + std::log(wmax);
    Evaluation e{0.0, 0.0, 0.0};
    const double* x = w.x;
    double sigma = 0.0;
    double rho = 0.0;
    bool weak = false;
    WeakFit weak_fit{FIT_OK, false, 0.0, NAN, 0.0};
    if (how.gcv) {
        const GcvChoice choice = choose_by_gcv(s, w, scale, nsites);
        e = choice.e;
        x = w.best_x;
        const double log_sigma = choice.log_rho * std::log(10.0) + std::log(scale);
        // Beyond the doubles only with weights near realmax: the fit is
        // at its limit there, and realmax says so.
        r.lambda = std::min(std::exp(log_unit + 2.0 * log_sigma), DBL_MAX);
        // The factor of the choice, for the condition estimate below.
        sigma = std::exp(log_sigma);
        build_factor(s, w.records, sigma, w.factor, w.rhs);
    } else {
        if (how.lambda > 0.0) {
            const double log_rho = 0.5 * (std::log(how.lambda) - log_unit) - std::log(scale);
            const double held = std::min(std::max(log_rho, std::log(kRhoLow)), std::log(kRhoHigh));
            rho = std::exp(held);
            sigma = rho * scale;
        }
        weak = rho > 0.0 && rho < kRhoWeak;
        if (weak) {
            const double rho_weak = std::max(rho, kRhoWeakFloor);
            build_factor(s, w.records, rho_weak * scale, w.factor, w.rhs);
            r.condest = factor_condition_estimate(layout, w.factor, w.work);
            weak_fit = fit_weak_penalty(s, w.records, scale, rho_weak, free_part,
                                        !(r.condest <= kFitConditionBound), how.want_info, w.x, memory);
            if (weak_fit.status == FIT_NO_MEMORY) {
                r.status = FIT_NO_MEMORY;
                memory.release_to(mark);
                return;
            }
            // Data that fix every control point: the factor keeps their
            // accuracy at any rho.
            weak = weak_fit.applies;
            if (weak) {
                rho = rho_weak;
                sigma = rho * scale;
            }
        }
        if (!weak) {
            e = evaluate(s, w, sigma, nsites, how.want_info);
        }
    }

    // Conditioning. Without penalty the condition estimate of R is the
    // sensitivity of the fit. With a penalty R may be far worse conditioned
    // than the fit (a weak penalty bridging intervals without samples
    // leaves tiny pivots whose directions the data never see); there a
    // solve with the samples perturbed by 2^-26 of themselves measures the
    // sensitivity instead, for a weak penalty by its own refined solve.
    if (!weak) {
        r.condest = factor_condition_estimate(layout, w.factor, w.work);
    }
    bool refuse = !(r.condest <= kFitConditionBound);
    if (weak) {
        if (refuse) {
            refuse = !(weak_fit.sensitivity <= kFitConditionBound);
            if (refuse) {
                r.condest = weak_fit.sensitivity;
            }
        }
        if (how.want_info && !refuse) {
            e.residual = residual_of(s, w.records, w.x);
            e.edf = weak_fit.edf;
            if (!(e.edf == e.edf)) {
                // Where the constrained form cannot give it (a long stretch
                // without data): from the factor of the fit, as for any
                // penalty.
                factor_selected_inverse(layout, w.factor, w.inverse);
                const double edf = influence_trace(s, w.records, w.inverse, sigma, w.factor, w.work);
                e.edf = edf <= weak_fit.rank ? edf : weak_fit.rank;
            }
            const double dof = nsites - e.edf;
            e.score = dof > 0.0 ? nsites * e.residual / (dof * dof) : INFINITY;
        }
    }
    if (!weak && refuse && penalised) {
        const double sensitivity =
            perturbed_sensitivity(s, w.records, w.factor, w.rhs, sigma, x, free_part, memory);
        if (memory.failed) {
            r.status = FIT_NO_MEMORY;
            memory.release_to(mark);
            return;
        }
        refuse = !(sensitivity <= kFitConditionBound);
        if (refuse) {
            r.condest = sensitivity;
        }
    }
    if (refuse) {
        if (penalised) {
            build_factor(s, w.records, sigma, w.factor, w.rhs);
        }
        r.status = FIT_ILL_CONDITIONED;
        r.detail1 = control_point_of(s, factor_weakest_column(layout, w.factor, w.work)) + 1;
        r.detail2 = ncols;
        memory.release_to(mark);
        return;
    }

    bool finite = true;
    for (int64_t j = 0; j < npts; ++j) {
        const int64_t q = s.periodic ? unknown_of(s, j % s.intervals, 0) : j;
        for (int32_t d = 0; d < valdim; ++d) {
            const double v =
                (x[q * valdim + d] + (penalised ? free_part_at(s, free_part, j, d) : 0.0)) * unscale;
            finite = finite && std::isfinite(v);
            ctrlpts[j * valdim + d] = v;
        }
    }
    memory.release_to(mark);
    if (!finite) {
        fill_nan(ctrlpts, ncontrol);
        r.status = FIT_OVERFLOW;
        return;
    }
    if (how.want_info) {
        r.edf = e.edf;
        r.gcv = e.score * wmax * unscale * unscale;
        r.wrms = std::sqrt(e.residual / wsum) * unscale;
    }
}

void fit_spline(const FitProblem& p, double wmax, FitMemory& memory, double* ctrlpts, FitResult& r)
{
    r = fit_result(p.lambda);
    fill_nan(ctrlpts, static_cast<int64_t>(p.npts) * p.valdim);
    const int64_t size = interval_count(p.npts) * record_stride(p.valdim);
    const int mark = memory.mark();
    double* records = memory.take_zeroed(size);
    if (records == nullptr) {
        r.status = FIT_NO_MEMORY;
        return;
    }
    int32_t shift = 0;
    if (reduce_samples(p, wmax, memory, records, shift, r) == FIT_OK) {
        FitState state{p.tmin, p.tmax, p.npts, p.valdim, p.periodic, wmax, shift, records};
        solve_state(state, FitSolve{p.lambda, p.gcv, p.want_info}, memory, ctrlpts, r);
    }
    memory.release_to(mark);
}
