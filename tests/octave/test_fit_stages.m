function test_fit_stages()
% quvo_fit_reduce, quvo_fit_merge, quvo_fit_solve: the staged fit is
% quvo_fit's, bit for bit for one state and within 1e-12 for any split and
% order of merging; states save, load and merge as the identity when
% empty; mismatched and broken states and the fits quvo_fit refuses are
% refused.
one_state_is_quvo_fit_bit_for_bit();
any_split_and_order_within_the_bound();
states_save_and_load_as_they_are();
empty_states_are_the_identity();
refuses_bad_states();
refuses_what_quvo_fit_refuses();
help_states_the_engine_bounds();
end

function one_state_is_quvo_fit_bit_for_bit()
% Each way of reducing (one chunk on the calling thread, intervals split
% among the team, shares of many sites per interval) and each way of
% solving (plain, penalised, weak penalty refined, GCV), open and closed.
%   n      npts  lambda  weights periodic
cases = {
    300,    12,   0,      false,  false
    300,    12,   1e-3,   true,   false
    20000,  3000, 1e-6,   true,   false     % few sites per interval
    30000,  40,   'gcv',  false,  false     % many: shares merged
    30000,  40,   1e-4,   true,   true
    2000,   60,   'gcv',  true,   true
    21,     23,   1e-30,  false,  false     % a site per knot: weak penalty
    21,     23,   1e-30,  false,  true
};
for i = 1:size(cases, 1)
    [n, npts, lambda, weighted, periodic] = cases{i, :};
    [t, y, w] = samples(n, 2);
    if n == 21
        t = (0:20) / 20;
        y = y(:, 1:21);
    end
    opts = {'Periodic', periodic};
    if weighted
        opts = [opts, {'Weights', w}];
    end
    [sp, c, info] = quvo_fit(t, y, 0, 1, npts, lambda, opts{:});
    S = quvo_fit_reduce(t, y, 0, 1, npts, opts{:});
    [sp2, c2, info2] = quvo_fit_solve(S, lambda);
    what = sprintf('case %d', i);
    assert(isequal(sp2, sp), '%s: spline structure', what);
    expect_same(c2, c, [what ': control points']);
    assert(isequaln(info2, info), '%s: info', what);
    % Merging with [] or with a state of no samples changes no bit.
    E = quvo_fit_reduce([], zeros(2, 0), 0, 1, npts, 'Periodic', periodic);
    [~, c3] = quvo_fit_solve(quvo_fit_merge([], E, S, E), lambda);
    expect_same(c3, c, [what ': merged with empty states']);
end
end

function any_split_and_order_within_the_bound()
% The fit of merged states against quvo_fit on all the samples: chunks in
% site order (whole runs of intervals, each interval's sites in one
% chunk), interleaved (every interval in every chunk), of very different
% sizes, weighted on different scales (each state its own wmax) and with
% samples near the doubles' limits in one chunk (its own shift); merged
% left to right, right to left, as a tree and in random order.
rand('state', 21);
[t, y, w] = samples(12000, 3);
scaled = w;
scaled(1:3:end) = scaled(1:3:end) * 1e6;
% Samples 2^900 larger in one half of the domain give the chunks there
% another shift than the others.
big = 1 + (2^900 - 1) * (t > 0.5);
%  description            weights  sample factor       lambda
problems = {
    'plain',                [],     1,                   0
    'smoothed',             w,      1,                   1e-3
    'gcv, weights 1e6 apart', scaled, 1,                 'gcv'
    'samples near realmax', w,      2^1000,              1e-4
    'samples near realmin', [],     2^-1000,             0
    'one half 2^900 larger', w,     big,                 0
};
for i = 1:size(problems, 1)
    [what, wi, factor, lambda] = problems{i, :};
    yi = y .* factor;
    opts = {};
    if ~isempty(wi)
        opts = {'Weights', wi};
    end
    [~, c, info] = quvo_fit(t, yi, 0, 1, 150, lambda, opts{:});
    assert(info.condest < 1e4, '%s: the bound is for well-conditioned fits (condest %g)', what, info.condest);
    n = numel(t);
    [~, order] = sort(t);
    splits = {
        'in site order, 4 chunks',  chunks_of(order, [0 3000 6000 9000 n])
        'interleaved, 7 chunks',    arrayfun(@(k) k:7:n, 1:7, 'UniformOutput', false)
        'sizes 1 to 10000',         chunks_of(1:n, [0 1 2 10 1000 11000 n])
    };
    for s = 1:size(splits, 1)
        parts = splits{s, 2};
        states = cell(1, numel(parts));
        for k = 1:numel(parts)
            idx = parts{k};
            o = {};
            if ~isempty(wi)
                o = {'Weights', wi(idx)};
            end
            states{k} = quvo_fit_reduce(t(idx), yi(:, idx), 0, 1, 150, o{:});
        end
        merges = {
            'left to right', @() quvo_fit_merge(states{:})
            'right to left', @() fold_right(states)
            'as a tree',     @() tree(states)
            'random order',  @() quvo_fit_merge(states{randperm(numel(states))})
        };
        for m = 1:size(merges, 1)
            [~, cm, im] = quvo_fit_solve(merges{m, 2}(), lambda);
            label = sprintf('%s, %s, %s', what, splits{s, 1}, merges{m, 1});
            err = local_difference(cm, c);
            assert(err <= 1e-12, '%s: control points differ by %g relative', label, err);
            assert(abs(im.lambda - info.lambda) <= 1e-9 * info.lambda, '%s: lambda %.17g, not %.17g', ...
                   label, im.lambda, info.lambda);
            assert(abs(im.edf - info.edf) <= 1e-10 * info.edf && ...
                   abs(im.wrms - info.wrms) <= 1e-10 * info.wrms, '%s: edf or wrms', label);
        end
    end
end
end

function states_save_and_load_as_they_are()
[t, y, w] = samples(5000, 2);
S = quvo_fit_reduce(t, y, 0, 1, 30, 'Weights', w, 'Periodic', true);
fields = fieldnames(S);
for i = 1:numel(fields)
    v = S.(fields{i});
    assert(isa(v, 'double') && isreal(v) && ~issparse(v), 'field %s is not a plain double array', fields{i});
end
[~, c] = quvo_fit_solve(S, 1e-4);
for format = {'-binary', '-v7'}
    file = [tempname() '.mat'];
    unwind = onCleanup(@() delete(file));
    save(format{1}, file, 'S');
    L = load(file);
    assert(isequal(fieldnames(L.S), fields), '%s: fields', format{1});
    for i = 1:numel(fields)
        expect_same(L.S.(fields{i}), S.(fields{i}), sprintf('%s: field %s', format{1}, fields{i}));
    end
    [~, cl] = quvo_fit_solve(L.S, 1e-4);
    expect_same(cl, c, [format{1} ': the loaded state fits the same']);
    clear unwind;
end
end

function empty_states_are_the_identity()
[t, y] = samples(400, 1);
S = quvo_fit_reduce(t, y, 0, 1, 10);
E = quvo_fit_reduce([], [], 0, 1, 10);
assert(all(E.count == 0) && all(E.triangles(:) == 0), 'a state of no samples holds zeros');
for m = {quvo_fit_merge(S), quvo_fit_merge([], S), quvo_fit_merge(S, []), quvo_fit_merge(E, S), ...
         quvo_fit_merge(S, E), quvo_fit_merge(E, [], S, E)}
    assert(isequal(m{1}, S), 'a merge with empty states is not the state itself');
end
assert(isequal(quvo_fit_merge(), []) && isequal(quvo_fit_merge([], []), []), 'no states give []');
assert(isequal(quvo_fit_merge(E, E), E), 'two empty states give the empty state');
% A weighted state beside an unweighted empty one keeps its weight scale.
W = quvo_fit_reduce(t, y, 0, 1, 10, 'Weights', 1e-3 * ones(size(t)));
assert(isequal(quvo_fit_merge(E, W), W), 'an empty state changed the weight scale');
expect_id(@() quvo_fit_solve(E), 'quvo:fit:underdetermined', 'the fit of no samples');
end

function refuses_bad_states()
[t, y] = samples(400, 2);
S = quvo_fit_reduce(t, y, 0, 1, 10);
open_state = S;
closed = quvo_fit_reduce(t, y, 0, 1, 10, 'Periodic', true);
%  description                      call                                                    identifier
cases = {
    'another tmax',                 @() quvo_fit_merge(S, quvo_fit_reduce(t, y, 0, 2, 10)),  'quvo:fit:stateMismatch'
    'another npts',                 @() quvo_fit_merge(S, quvo_fit_reduce(t, y, 0, 1, 11)),  'quvo:fit:stateMismatch'
    'another valdim',               @() quvo_fit_merge(S, quvo_fit_reduce(t, y(1, :), 0, 1, 10)), 'quvo:fit:stateMismatch'
    'open and closed',              @() quvo_fit_merge(open_state, closed),                'quvo:fit:stateMismatch'
    'an empty state of another grid', @() quvo_fit_merge(S, quvo_fit_reduce([], [], 0, 1, 11)), 'quvo:fit:stateMismatch'
    'a number',                     @() quvo_fit_merge(S, 3),                              'quvo:fit:badState'
    'a spline structure',           @() quvo_fit_merge(S, struct('tmin', 0, 'tmax', 1, 'npts', 10, 'valdim', 2)), 'quvo:fit:badState'
    'a state array',                @() quvo_fit_merge([S S]),                             'quvo:fit:badState'
    'a count negative',             @() quvo_fit_merge(with(S, 'count', 3, -1)),           'quvo:fit:badState'
    'a fractional count',           @() quvo_fit_solve(with(S, 'count', 3, 0.5)),          'quvo:fit:badState'
    'NaN in a triangle',            @() quvo_fit_solve(with(S, 'triangles', 5, NaN)),      'quvo:fit:badState'
    'Inf in the samples',           @() quvo_fit_solve(with(S, 'rhs', 2, Inf)),            'quvo:fit:badState'
    'a residual negative',          @() quvo_fit_solve(with(S, 'rss', 1, -1)),             'quvo:fit:badState'
    'rows in an interval of none',  @() quvo_fit_solve(with(with(S, 'count', 2, 0), 'triangles', 11, 1)), 'quvo:fit:badState'
    'sites without a weight scale', @() quvo_fit_solve(setfield(S, 'wmax', 0)),            'quvo:fit:badState'
    'rhs one row short',            @() quvo_fit_solve(setfield(S, 'rhs', S.rhs(2:end, :))), 'quvo:fit:badState'
    'count a column',               @() quvo_fit_solve(setfield(S, 'count', S.count.')),   'quvo:fit:badState'
    'npts fractional',              @() quvo_fit_solve(setfield(S, 'npts', 10.5)),         'quvo:fit:badState'
    'tmin above tmax',              @() quvo_fit_solve(setfield(S, 'tmin', 2)),            'quvo:fit:badState'
    'periodic 2',                   @() quvo_fit_solve(setfield(S, 'periodic', 2)),        'quvo:fit:badState'
    'shift fractional',             @() quvo_fit_solve(setfield(S, 'shift', 0.5)),         'quvo:fit:badState'
    'single triangles',             @() quvo_fit_solve(setfield(S, 'triangles', single(S.triangles))), 'quvo:fit:badState'
    'a field missing',              @() quvo_fit_solve(rmfield(S, 'rss')),                 'quvo:fit:badState'
    'solve []',                     @() quvo_fit_solve([]),                                'quvo:fit:badState'
    'solve a bad lambda',           @() quvo_fit_solve(S, -1),                             'quvo:fit:badLambda'
    'solve lambda gcvx',            @() quvo_fit_solve(S, 'gcvx'),                         'quvo:fit:badLambda'
    'reduce given a lambda',        @() quvo_fit_reduce(t, y, 0, 1, 10, 1e-3),             'quvo:fit:badOption'
    'reduce a site outside',        @() quvo_fit_reduce([t 2], [y [0; 0]], 0, 1, 10),      'quvo:fit:outsideDomain'
    'reduce a NaN sample',          @() quvo_fit_reduce(t, [y(:, 1:end-1) [NaN; 0]], 0, 1, 10), 'quvo:fit:badSamples'
    'reduce a negative weight',     @() quvo_fit_reduce(t, y, 0, 1, 10, 'Weights', -ones(size(t))), 'quvo:fit:badWeights'
    'reduce npts 3',                @() quvo_fit_reduce(t, y, 0, 1, 3),                    'quvo:fit:badNpts'
};
for i = 1:size(cases, 1)
    [what, call, id] = cases{i, :};
    expect_id(call, id, what);
end
% The messages say which state is off and how.
try
    quvo_fit_merge(S, [], quvo_fit_reduce(t, y, 0, 2, 10));
    error('no error');
catch err
    assert(~isempty(strfind(err.message, 'argument 1 belongs to the grid [0, 1]')) && ...
           ~isempty(strfind(err.message, 'argument 3 to [0, 2]')), 'message: %s', err.message);
end
end

function refuses_what_quvo_fit_refuses()
% The same identifier and, but for how it names the sites, the same
% message as quvo_fit, from one state or from merged halves.
%  description                      sites                       samples          npts lambda
cases = {
    'intervals without samples',    linspace(0, 0.5, 40),       sin(1:40),       12,  0
    'too few sites for lambda 0',   [0.1 0.5 0.9],              [1 2 3],         6,   0
    'one distinct site, smoothing', [0.5 0.5],                  [1 2],           6,   1
    'two sites for gcv',            [0.1 0.7],                  [1 2],           6,   'gcv'
    'estimate 2.9e8',               [0 .1 .2 .3 .505],          [0 1 0 1 0],     5,   0
    'the fit overflows',            linspace(0, 1, 20),         realmax * (-1).^(1:20), 30, 1e-300
};
for i = 1:size(cases, 1)
    [what, t, y, npts, lambda] = cases{i, :};
    expected = caught(@() quvo_fit(t, y, 0, 1, npts, lambda));
    half = floor(numel(t) / 2);
    whole = quvo_fit_reduce(t, y, 0, 1, npts);
    halves = quvo_fit_merge(quvo_fit_reduce(t(1:half), y(1:half), 0, 1, npts), ...
                            quvo_fit_reduce(t(half + 1:end), y(half + 1:end), 0, 1, npts));
    for S = {whole, halves}
        got = caught(@() quvo_fit_solve(S{1}, lambda));
        assert(strcmp(got.identifier, expected.identifier), '%s: %s instead of %s', what, ...
               got.identifier, expected.identifier);
        same = strcmp(got.message, expected.message) || ...
               strcmp(got.message, strrep(expected.message, 'no site lies', 'no site of positive weight lies'));
        assert(same, '%s: message\n  %s\ninstead of\n  %s', what, got.message, expected.message);
    end
end
end

function help_states_the_engine_bounds()
% The bounds the help texts quote are the engine's.
[names, values] = quvo_fit_engine();
f = cell2struct(num2cell(values), strsplit(char(names), ' '), 2);
text = help('quvo_fit');
assert(f.condition_bound == 1e8 && ~isempty(strfind(text, 'exceeds 1e8')), 'condition bound');
assert(f.exact_trace_columns == 2000 && ~isempty(strfind(text, 'NPTS up to 2000')), 'exact trace');
end

function err = local_difference(c, ref)
% Largest difference of a control point relative to the largest control
% point within 8 of it: samples of very different sizes in different parts
% of the domain are fitted each to its own scale.
npts = size(ref, 2);
err = 0;
for j = 1:npts
    near = ref(:, max(1, j - 8):min(npts, j + 8));
    err = max(err, max(abs(c(:, j) - ref(:, j))) / max(abs(near(:))));
end
end

function [t, y, w] = samples(n, valdim)
t = mod((1:n) * 0.6180339887498949, 1);
y = [sin(5 * t); cos(3 * t); t.^2] + 0.01 * sin(300 * t);
y = y(1:valdim, :);
w = 0.5 + mod((1:n) * 0.37, 1);
end

function parts = chunks_of(idx, edges)
parts = arrayfun(@(k) idx(edges(k) + 1:edges(k + 1)), 1:numel(edges) - 1, 'UniformOutput', false);
end

function S = fold_right(states)
S = [];
for k = numel(states):-1:1
    S = quvo_fit_merge(states{k}, S);
end
end

function S = tree(states)
while numel(states) > 1
    next = {};
    for k = 1:2:numel(states)
        next{end + 1} = quvo_fit_merge(states{k:min(k + 1, end)}); %#ok<AGROW>
    end
    states = next;
end
S = states{1};
end

function S = with(S, field, k, value)
S.(field)(k) = value;
end

function expect_id(call, id, what)
try
    call();
catch err
    assert(strcmp(err.identifier, id), '%s: got "%s" (%s) instead of %s', ...
           what, err.identifier, err.message, id);
    return;
end
error('%s: no error, expected %s', what, id);
end

function err = caught(call)
try
    call();
catch err
    return;
end
error('no error');
end
