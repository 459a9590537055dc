% The modules agree with each other: the collocation matrix times the
% control points is the sampled spline, the weights are the same bits in
% evaluation and collocation, and they are the weights of the local
% parameter that quvo_localize returns.

rand('state', 17);
sp = spline_struct(-1.5, 2.25, 12, 3);
P = 4 * rand(3, 12) - 2;
t = [sp.tmin, sp.tmin + (sp.tmax - sp.tmin) * rand(1, 300), sp.tmax];
h = (sp.tmax - sp.tmin) / (sp.npts - 3);

%% Collocation matrix times control points against evaluation
expect_close((quvo_basis(sp, t) * P')', quvo_sample(sp, P, t), 1e-12, 'quvo_basis * ctrlpts''');
for dt = 0:3
  expect_close((quvo_basis_ord(sp, t, dt) * P')', quvo_sample(sp, P, t, dt), 1e-12, ...
               sprintf('quvo_basis_ord * ctrlpts'', dt %d', dt));
end

%% Bit-identical weights
% With the identity as control points (valdim = npts), column i of the
% sampled result is exactly the weights of site i times the scale.
spI = spline_struct(sp.tmin, sp.tmax, sp.npts, sp.npts);
I = eye(sp.npts);
expect_same(full(quvo_basis(sp, t))', quvo_sample(spI, I, t), 'weights: quvo_basis and quvo_sample');
for dt = 0:3
  expect_same(full(quvo_basis_ord(sp, t, dt))', quvo_sample(spI, I, t, dt), ...
              sprintf('weights: quvo_basis_ord and quvo_sample, dt %d', dt));
end

% The stored entries are the basis of quvo_localize's u in the fixed
% grouping of operations, times 1/h^dt formed by repeated squaring.
[u, k] = quvo_localize(sp.tmin, sp.tmax, sp.npts, t);
u = u(:);
u2 = u .* u;
u3 = u2 .* u;
weights = {
  [(((u2 * 3 - u3) - u * 3) + 1) / 6, ((u3 * 3 - u2 * 6) + 4) / 6, ...
   (((u2 * 3 - u3 * 3) + u * 3) + 1) / 6, u3 / 6]
  [((u * 2 - u2) - 1) * 0.5, (u2 * 3 - u * 4) * 0.5, ((u * 2 - u2 * 3) + 1) * 0.5, u2 * 0.5]
  [1 - u, u * 3 - 2, 1 - u * 3, u]
  repmat([-1 3 -3 1], numel(u), 1)
};
scales = [1, 1 / h, 1 / (h * h), 1 / (h * (h * h))];
for dt = 0:3
  A = quvo_basis_ord(sp, t, dt);
  [r, c, v] = find(A);
  [~, by_row] = sortrows([r c]);
  expected_cols = double(k(:)) + (1:4);
  expect_same(reshape(c(by_row), 4, [])', expected_cols, sprintf('columns from quvo_localize, dt %d', dt));
  expect_same(reshape(v(by_row), 4, [])', weights{dt + 1} * scales(dt + 1), ...
              sprintf('entries from quvo_localize''s u, dt %d', dt));
end

%% Sites without an interval: NaN from evaluation, refusal from collocation
outside = 'A colocation site was outside of the spline definition domain.';
% {label, spline, site}
no_interval = {
  'below tmin',    spline_struct(0, 1, 7, 1), -0.5
  'above tmax',    spline_struct(0, 1, 7, 1), 1.5
  'NaN',           spline_struct(0, 1, 7, 1), NaN
  'npts 3',        spline_struct(0, 1, 3, 1), 0.5
};
for i = 1:rows(no_interval)
  [label, s, site] = no_interval{i, :};
  if !isnan(quvo_sample(s, ones(1, s.npts), site))
    error('%s: quvo_sample must give NaN', label);
  end
  expect_error(@() quvo_basis(s, site), 'quvo_basis', outside);
  expect_error(@() quvo_basis_ord(s, site, 2), 'quvo_basis_ord', outside);
end
% The largest double below tmax with npts 6: its quotient rounds up to the
% interval count. quvo_localize reports that index, collocation refuses
% the site, evaluation takes it as tmax.
s6 = spline_struct(0, 1, 6, 1);
[u, k] = quvo_localize(0, 1, 6, 1 - eps / 2);
expect_same([u double(k)], [0 3], 'quvo_localize at 1 - eps/2');
expect_error(@() quvo_basis(s6, 1 - eps / 2), 'quvo_basis', outside);
P6 = rand(1, 6);
expect_same(quvo_sample(s6, P6, 1 - eps / 2), quvo_sample(s6, P6, 1), 'quvo_sample at 1 - eps/2');

%% Domains without intervals: a bound not finite, tmin >= tmax, or a width
% that overflows. Evaluation gives NaN at every site, collocation refuses
% the call whatever the sites, and fitting refuses the domain; the
% localizer answers by IEEE arithmetic (its own test has the numbers).
bad_domain = 'The spline definition domain must have tmin < tmax and a finite width tmax - tmin.';
engine_domain = 'The domain must be finite with tmin < tmax.';
engine_width = 'The domain is too wide: tmax - tmin overflows.';
% {label, tmin, tmax, the fitting engine's message}
records = {
  'tmax Inf',          0,      Inf,    engine_domain
  'tmin -Inf',         -Inf,   1,      engine_domain
  'both infinite',     -Inf,   Inf,    engine_domain
  'both Inf',          Inf,    Inf,    engine_domain
  'both -Inf',         -Inf,   -Inf,   engine_domain
  'tmin NaN',          NaN,    1,      engine_domain
  'tmax NaN',          0,      NaN,    engine_domain
  'tmin = tmax',       1,      1,      engine_domain
  'tmin > tmax',       1,      0,      engine_domain
  'width overflows',   -1e308, 1e308,  engine_width
};
fit_t = linspace(0, 1, 20);
fit_y = sin(3 * fit_t);
for i = 1:rows(records)
  [label, tmin, tmax, engine_message] = records{i, :};
  s1 = spline_struct(tmin, tmax, 6, 1);
  s2 = spline_struct(tmin, tmax, 6, 2);
  t = [-1 0 0.5 1 2 1e300 tmin tmax NaN Inf -Inf];
  for dt = 0:3
    one = quvo_sample(s1, 1:6, t, dt);
    both = quvo_sample(s2, [1:6; 6:-1:1], t, dt);
    [first, second] = quvo_sample(s2, [1:6; 6:-1:1], reshape(t(1:10), 2, 5), dt);
    if !all(isnan([one(:); both(:); first(:); second(:)])) || !isequal(size(both), [2 11]) ...
       || !isequal(size(first), [2 5])
      error('%s, dt %d: quvo_sample must give NaN at every site', label, dt);
    end
  end
  % {call}: with sites, on the bounds, and with none
  for call = {@() quvo_basis(s1, t), @() quvo_basis(s1, []), @() quvo_basis(s1, [tmin tmax])}
    expect_error(call{1}, 'quvo_basis', bad_domain);
  end
  for call = {@() quvo_basis_ord(s1, t, 2), @() quvo_basis_ord(s1, zeros(0, 3), 0)}
    expect_error(call{1}, 'quvo_basis_ord', bad_domain);
  end
  [u, k] = quvo_localize(tmin, tmax, 6, t);
  if !isequal(size(u), size(t)) || !isequal(size(k), size(t))
    error('%s: quvo_localize must answer every site', label);
  end
  expect_error(@() quvo_fit_engine(tmin, tmax, 6, fit_t, fit_y, [], 0, 0), 'quvo_fit_engine', ...
               engine_message);
  % The plain call, which goes to the engine first, and the full reading.
  for call = {@() quvo_fit(fit_t, fit_y, tmin, tmax, 6), @() quvo_fit(fit_t, fit_y, tmin, tmax, 6, 'gcv'), ...
              @() quvo_fit(fit_t, fit_y, tmin, tmax, 6, 'Periodic', true)}
    try
      call{1}();
      error('%s: quvo_fit accepted the domain', label);
    catch err
      if !strcmp(err.identifier, 'quvo:fit:badDomain')
        error('%s: quvo_fit gave "%s" (%s), not quvo:fit:badDomain', label, err.message, err.identifier);
      end
    end
  end
end
