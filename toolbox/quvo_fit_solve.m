function [sp, ctrlpts, info] = quvo_fit_solve(S, lambda)
% QUVO_FIT_SOLVE  The least-squares spline of a reduced state.
%
%   [SP, CTRLPTS] = QUVO_FIT_SOLVE(S)
%   [SP, CTRLPTS, INFO] = QUVO_FIT_SOLVE(S, LAMBDA)
%
%   Fits the samples reduced into the state S (QUVO_FIT_REDUCE,
%   QUVO_FIT_MERGE) with the smoothing weight LAMBDA (a finite real number
%   >= 0, default 0, or 'gcv'), as QUVO_FIT fits the samples themselves:
%   the same structure, control points and INFO, and the same refusals
%   (quvo:fit:underdetermined) with the same messages. For the state of
%   all the samples at once the result is QUVO_FIT's bit for bit; for
%   states merged from any split in any order, within the bound that
%   QUVO_FIT_REDUCE states. A state can be solved for any number of
%   lambdas; each costs O(NPTS) (with 'gcv', a few dozen times that).
%
%   Errors
%     quvo:fit:badLambda        LAMBDA not a finite real number >= 0 nor 'gcv'
%     quvo:fit:badState         S is not a state of QUVO_FIT_REDUCE, or []
%     quvo:fit:underdetermined  the samples do not determine the fit (see
%                               QUVO_FIT)
%     quvo:fit:badSamples       the fit overflows
%     quvo:missingModules       the compiled modules are not on the path
%
%   See also QUVO_FIT_REDUCE, QUVO_FIT_MERGE, QUVO_FIT.

if nargin < 1
    error('quvo_fit_solve: not enough input arguments (at least 1).');
end
persistent f
if isempty(f)
    require_modules('quvo_fit_solve', {'quvo_fit_engine', 'quvo_fit_stage_engine'});
    f = fit_facts();
end
if nargin < 2
    lambda = 0;
else
    lambda = fit_read_lambda(lambda);
end
if isnumeric(S) && isempty(S)
    error('quvo:fit:badState', ...
          'quvo_fit_solve: [] holds no samples: give a state of quvo_fit_reduce or quvo_fit_merge.');
end
fit_check_state(S, 'quvo_fit_solve', 'S');
try
    [ctrlpts, res] = quvo_fit_stage_engine(3, S, lambda);
catch err
    error('quvo:fit:badState', 'quvo_fit_solve: %s', regexprep(err.message, '^quvo_fit_stage_engine: ', ''));
end
if res(f.info_status) ~= f.status_ok
    fit_refuse(res, f, [], [], S.tmin, S.tmax, S.npts, lambda, S.periodic == 1, S.count);
end
sp = struct('tmin', S.tmin, 'tmax', S.tmax, 'npts', S.npts, 'valdim', S.valdim);
if nargout > 2
    info = fit_info(res, f);
end
end
