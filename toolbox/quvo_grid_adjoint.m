% QUVO_GRID_ADJOINT  R * B of the grid collocation matrix, without forming B.
%
%   G = QUVO_GRID_ADJOINT(SP, X, R)
%
%   G is R * QUVO_GRID_BASIS(SP, X) shaped like the control points: with
%   the residuals R(:, i) of a point-wise cost at the points X(:, i), G is
%   the cost's gradient with respect to the control points (the adjoint of
%   QUVO_GRID_SAMPLE), as registration and fitting need it in every
%   iteration. Nothing of size m x prod(npts) is formed.
%
%   Arguments
%     SP  the spline structure of QUVO_GRID_SAMPLE: 1 x d rows tmin, tmax,
%         npts (d = 1 to 4) and a scalar valdim.
%     X   the points, a d x m real matrix (double or single), one point per
%         column. Every point must lie in the domain.
%     R   the residuals, a full real valdim x m matrix (double or single),
%         column i belonging to X(:, i).
%
%   Output
%     G   a valdim x npts(1) x ... x npts(d) array of the class of R:
%         G(c, p) = sum over the points i of R(c, i) * B(i, p), each term
%         exactly R(c, i) times the entry of QUVO_GRID_BASIS, the sum
%         started at 0 and taken in one fixed order (by the interval of the
%         point along the last axis, then by point). It therefore has the
%         same bits whether the call runs on one thread or on four and
%         whatever their schedule, and equals R * B to rounding. Single R
%         gives a single G, computed in double and rounded once.
%
%   Points outside the domain
%     As for QUVO_GRID_BASIS, a point outside the domain (or any point of a
%     spline with fewer than 4 control points along an axis) makes the
%     whole call fail, with "A point was outside of the spline definition
%     domain."; bounds of an axis that hold no interval fail it, points or
%     none, with "The spline definition domain must have tmin < tmax and a
%     finite width tmax - tmin."
%
%   Errors (Octave prefixes the message with "quvo_grid_adjoint: ")
%     Three input arguments are required.
%     One output argument is required.
%     A point was outside of the spline definition domain.
%     The spline definition domain must have tmin < tmax and a finite width
%       tmax - tmin.
%     The residuals matrix must be of size (valdim x m).
%     Value R must be a real double or single array.
%     Value npts must not be negative.
%     The points must be a real matrix of d rows (one point per column).
%     and the structure and memory errors of QUVO_GRID_SAMPLE.
%
%   Example
%     % One gradient step of the least-squares fit of a surface.
%     sp = struct('tmin', [0 0], 'tmax', [1 1], 'npts', [12 12], 'valdim', 1);
%     X = rand(2, 5000);
%     y = sin(4 * X(1, :)) .* X(2, :);
%     c = zeros(12, 12);
%     for it = 1:50
%       r = quvo_grid_sample(sp, c, X) - y;      % residuals, 1 x m
%       g = quvo_grid_adjoint(sp, X, r);         % 1 x 12 x 12
%       c = c - 0.5 * reshape(g, 12, 12) * 144 / numel(y);
%     end
%
%   The work runs in the compiled module quvo_grid_adjoint.mex
%   (quvo_grid_adjoint.mexa64 in MATLAB) next to this file, which holds only
%   the help text; run quvo_build if it is missing.
%
%   See also QUVO_GRID_BASIS, QUVO_GRID_SAMPLE, QUVO_GRID_GRADIENT.
