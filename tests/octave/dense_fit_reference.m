function [c, kappa, edf] = dense_fit_reference(t, y, tmin, tmax, npts, lambda, w, periodic)
  % Control points (valdim x npts) minimising
  %   sum_i w(i) |y(:,i) - s(t(i))|^2 + lambda * integral_tmin^tmax |s''|^2
  % by a dense Householder QR of the stacked problem [sqrt(W) B; sqrt(lambda) L],
  % L'L the penalty. Built from the definitions alone: B from the
  % truncated-power form of the basis, L from the second differences of the
  % control points, without absolute coordinates. kappa is the condition
  % number of the stacked matrix.
  % periodic: [tmin, tmax] is one period, sites are wrapped into it, the
  % last three control points repeat the first three, and the penalty
  % covers the whole period.
  % lambda = 'limit': the least-squares fit of least penalty (the limit as
  % lambda shrinks), from the SVD of the data rows: the minimum-norm
  % least-squares solution plus the null-space part that minimises the
  % penalty.
  if nargin < 7 || isempty(w)
    w = ones(1, numel(t));
  end
  if nargin < 8
    periodic = false;
  end
  sp = struct('tmin', tmin, 'tmax', tmax, 'npts', npts, 'valdim', rows(y));
  m = npts - 3;
  h = (tmax - tmin) / m;
  t = t(:);
  if periodic
    t = tmin + mod(t - tmin, tmax - tmin);
  end
  A = sqrt(w(:)) .* reference_collocation(sp, t, 0);
  rhs = sqrt(w(:)) .* y.';
  L = penalty_root(npts, h);
  limit = ischar(lambda);
  if !limit && lambda > 0
    A = [A; sqrt(lambda) * L];
    rhs = [rhs; zeros(2 * m, rows(y))];
  end
  % Free points 1..m of a closed curve; point j is point mod(j - 1, m) + 1
  % (with m < 3 too, where the wrap goes round more than once).
  free = 1:npts;
  if periodic
    free = mod(0:npts - 1, m) + 1;
    P = full(sparse(1:npts, free, 1, npts, m));
    A = A * P;
    L = L * P;
  end
  if limit
    [U, S, V] = svd(A);
    s = diag(S);
    r = sum(s > max(size(A)) * eps * s(1));
    c = V(:, 1:r) * ((U(:, 1:r).' * rhs) ./ s(1:r));
    N = V(:, r + 1:end);
    if !isempty(N)
      c = c - N * ((L * N) \ (L * c));
    end
    c = c(free, :).';
    kappa = s(1) / s(r);
    return;
  end
  % Ill-conditioned problems are meant: their condition number is returned.
  warning('off', 'Octave:singular-matrix', 'local');
  warning('off', 'Octave:nearly-singular-matrix', 'local');
  [Q, R] = qr(A, 0);
  c = (R \ (Q' * rhs)).';
  if periodic
    c = c(:, free);
  end
  if nargout > 1
    kappa = cond(A);
  end
  if nargout > 2
    edf = sum(sum(Q(1:numel(t), :) .^ 2));
  end
end

function L = penalty_root(npts, h)
  % On interval j, s'' runs linearly from a = (c_j - 2c_{j+1} + c_{j+2})/h^2
  % to b = (c_{j+1} - 2c_{j+2} + c_{j+3})/h^2, and the integral of its square
  % is [a b] M [a b]' with M = h/3 [1 1/2; 1/2 1] = U'U: two rows U [a; b].
  m = npts - 3;
  U = chol(h / 3 * [1 0.5; 0.5 1]);
  D = [1 -2 1 0; 0 1 -2 1] / h^2;       % a and b over the interval's 4 points
  local = U * D;
  L = zeros(2 * m, npts);
  for j = 1:m
    L(2 * j - 1:2 * j, j:j + 3) = local;
  end
end
