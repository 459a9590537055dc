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
