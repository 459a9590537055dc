function S = quvo_fit_merge(varargin)
% QUVO_FIT_MERGE  The state of all the samples of several states.
%
%   S = QUVO_FIT_MERGE(S1, S2, ...)
%
%   Merges states of QUVO_FIT_REDUCE (or of earlier merges) of the same
%   grid into the state of all their samples, as if they had been reduced
%   at once: the rows of each interval's triangle are rotated into the
%   first state's, state after state, in O(NPTS x valdim) each. [] and
%   states of no samples are the identity: S = QUVO_FIT_MERGE([], S1) is
%   S1 as it is, so that
%
%     S = [];
%     for k = 1:numel(files)
%       S = quvo_fit_merge(S, reduce_one(files{k}));
%     end
%
%   accumulates a fit chunk by chunk, and MATLAB's parfor takes the same
%   line as a reduction. Merging is exact arithmetic up to rounding: any
%   grouping and order of the same states solve to the same fit within the
%   bound QUVO_FIT_REDUCE states, though not bit for bit. With no state at
%   all (only [] or no arguments) S is [].
%
%   States weighted differently merge at the larger of their weight scales
%   (wmax) and sample shifts.
%
%   Errors
%     quvo:fit:badState       an argument that is neither [] nor a state
%                             (a structure with the fields of
%                             QUVO_FIT_REDUCE, of sizes and values such a
%                             state has)
%     quvo:fit:stateMismatch  states of different grids (tmin, tmax,
%                             npts), valdim or periodicity
%     quvo:missingModules     the compiled modules are not on the path
%
%   See also QUVO_FIT_REDUCE, QUVO_FIT_SOLVE, QUVO_FIT.

persistent found
if isempty(found)
    require_modules('quvo_fit_merge', {'quvo_fit_stage_engine'});
    found = true;
end
states = {};
first = 0;
for i = 1:nargin
    s = varargin{i};
    if isnumeric(s) && isempty(s)
        continue;
    end
    fit_check_state(s, 'quvo_fit_merge', sprintf('argument %d', i));
    if first == 0
        first = i;
    else
        a = varargin{first};
        if ~(isequal(s.tmin, a.tmin) && isequal(s.tmax, a.tmax) && isequal(s.npts, a.npts))
            error('quvo:fit:stateMismatch', ...
                  ['quvo_fit_merge: the state of argument %d belongs to the grid [%s, %s] with ' ...
                   'npts %s, that of argument %d to [%s, %s] with npts %s: states merge only ' ...
                   'on one grid.'], first, fit_num(a.tmin), fit_num(a.tmax), fit_num(a.npts), ...
                  i, fit_num(s.tmin), fit_num(s.tmax), fit_num(s.npts));
        end
        if ~isequal(s.valdim, a.valdim)
            error('quvo:fit:stateMismatch', ...
                  ['quvo_fit_merge: the state of argument %d has valdim %s, that of argument ' ...
                   '%d valdim %s.'], first, fit_num(a.valdim), i, fit_num(s.valdim));
        end
        if ~isequal(s.periodic, a.periodic)
            kinds = {'open', 'closed (periodic)'};
            error('quvo:fit:stateMismatch', ...
                  ['quvo_fit_merge: the state of argument %d is of an %s fit, that of argument ' ...
                   '%d of a %s one: both must be open or both closed.'], first, ...
                  kinds{1 + isequal(a.periodic, 1)}, i, kinds{1 + isequal(s.periodic, 1)});
        end
    end
    states{end + 1} = s; %#ok<AGROW>
end
if isempty(states)
    S = [];
    return;
end
try
    [g, count, wsum, rss, triangles, rhs] = quvo_fit_stage_engine(2, states{:});
catch err
    error('quvo:fit:badState', 'quvo_fit_merge: %s', strip_module(err.message));
end
S = fit_state(g, count, wsum, rss, triangles, rhs);
end

function m = strip_module(m)
% The engine's own message, without the name of the module before it.
m = regexprep(m, '^quvo_fit_stage_engine: ', '');
end
