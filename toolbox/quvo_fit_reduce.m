function S = quvo_fit_reduce(t, y, tmin, tmax, npts, varargin)
% QUVO_FIT_REDUCE  The reduced state of samples, for a fit in stages.
%
%   S = QUVO_FIT_REDUCE(T, Y, TMIN, TMAX, NPTS)
%   S = QUVO_FIT_REDUCE(..., 'Weights', W, 'Periodic', TF)
%
%   Reduces the samples Y at the sites T for a fit of the uniform cubic
%   spline with NPTS control points on [TMIN, TMAX], as QUVO_FIT does
%   before it solves: every site's weighted row of basis values is rotated
%   into the 4 x 4 triangle of its knot interval. The state S holds all
%   that the fit needs of the samples in O(NPTS x valdim) doubles, however
%   many there were; states of separate sets of samples (chunks of a file,
%   the files of a cluster's workers) merge with QUVO_FIT_MERGE into the
%   state of all of them, and QUVO_FIT_SOLVE fits it:
%
%     S = QUVO_FIT_MERGE(QUVO_FIT_REDUCE(t1, y1, ...), QUVO_FIT_REDUCE(t2, y2, ...));
%     [sp, ctrlpts, info] = QUVO_FIT_SOLVE(S, lambda);
%
%   gives the fit QUVO_FIT(t, y, ..., lambda) of all the samples: bit for
%   bit for one state of all of them, and to 1e-12 relative for any split
%   and any order of merging when the fit is well conditioned (a condition
%   estimate of the factor up to about 1e4; in general the difference
%   stays within about 1e-16 times the condition estimate).
%
%   The arguments and options are those of QUVO_FIT that belong to the
%   samples (see QUVO_FIT); the sites, samples and weights are checked
%   here, with the same identifiers. A call with no samples gives the
%   state of none, which merges as the identity.
%
%   S is a plain structure of doubles, saved and loaded by save/load
%   (Octave's binary format and -v7), passed between processes (parcellfun,
%   netcellfun, parfor) as it is:
%     tmin, tmax, npts, valdim, periodic   the grid it belongs to
%     wmax     the largest weight (1 without weights): rows hold sqrt(w/wmax)
%     shift    the samples are held times 2^-shift (0 unless their squares
%              would leave the range of the doubles)
%     count    1 x (NPTS-3): the sites of positive weight in each interval
%     wsum     1 x (NPTS-3): the sum of their weights over wmax
%     rss      1 x (NPTS-3): the residual their rows leave
%     triangles 10 x (NPTS-3): each interval's 4 x 4 upper triangle, row
%              after row
%     rhs      4 valdim x (NPTS-3): its rotated samples, row after row
%
%   Example: 10^8 samples from a file of doubles [t; y] in chunks
%     fid = fopen('samples.bin');
%     S = [];
%     while true
%       block = fread(fid, [2, 1e6], 'double');
%       if isempty(block), break; end
%       S = quvo_fit_merge(S, quvo_fit_reduce(block(1,:), block(2,:), 0, 1, 1000));
%     end
%     fclose(fid);
%     [sp, ctrlpts] = quvo_fit_solve(S, 'gcv');
%
%   Errors: those of QUVO_FIT for its arguments (quvo:fit:badSites,
%   quvo:fit:badSamples, quvo:fit:sizeMismatch, quvo:fit:badDomain,
%   quvo:fit:badNpts, quvo:fit:badWeights, quvo:fit:badOption,
%   quvo:fit:outsideDomain), and quvo:missingModules.
%
%   See also QUVO_FIT_MERGE, QUVO_FIT_SOLVE, QUVO_FIT.

if nargin < 5
    error('quvo_fit_reduce: not enough input arguments (at least 5).');
end
if nargin > 9
    error('quvo_fit_reduce: too many input arguments (at most 9).');
end
persistent f
if isempty(f)
    require_modules('quvo_fit_reduce', {'quvo_fit_engine', 'quvo_fit_stage_engine'});
    f = fit_facts();
end
w = [];
periodic = false;
if ~isempty(varargin)
    [~, w, periodic] = fit_read_options(varargin, false);
end
[t, Y, tmin, tmax, npts, w] = fit_read_data(t, y, tmin, tmax, npts, w);
[g, count, wsum, rss, triangles, rhs, res] = ...
    quvo_fit_stage_engine(1, tmin, tmax, npts, t, Y, w, double(periodic));
if res(f.info_status) ~= f.status_ok
    fit_refuse(res, f, t, w, tmin, tmax, npts, 0, periodic, []);
end
S = fit_state(g, count, wsum, rss, triangles, rhs);
end
