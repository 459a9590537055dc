function W = reference_collocation(sp, t, dt)
  % n x npts matrix of the derivatives of order dt of the uniform cubic
  % B-spline basis at the sites t(:), from the truncated-power form of the
  % cardinal cubic B-spline N on [0, 4]:
  %   N(y) = sum_j (-1)^j binom(4, j) (y - j)_+^3 / 6,  j = 0 ... 4.
  % Control point c (1-based) weighs N(x - c + 4) at x = (t - tmin) / h.
  % Only meant for sites of the domain; order 3 only off the knots.
  h = (sp.tmax - sp.tmin) / (sp.npts - 3);
  x = (t(:) - sp.tmin) / h;
  y = x - (1:sp.npts) + 4;
  coef = [1 -4 6 -4 1];
  W = zeros(size(y));
  for j = 0:4
    r = max(y - j, 0);
    switch dt
      case 0, term = r .^ 3 / 6;
      case 1, term = r .^ 2 / 2;
      case 2, term = r;
      case 3, term = double(y >= j);
    end
    W = W + coef(j + 1) * term;
  end
  W(y < 0 | y > 4) = 0;
  W = W / h ^ dt;
end
