% QUVO_GRID_BASIS  Sparse collocation matrix of a tensor-product cubic B-spline.
%
%   B = QUVO_GRID_BASIS(SP, X)
%
%   B(i, p) is the weight of control point p at point X(:, i), so that for
%   control points CTRLPTS (valdim x npts(1) x ... x npts(d)) the values at
%   the points are (B * reshape(CTRLPTS, valdim, []).').', what
%   QUVO_GRID_SAMPLE gives to rounding. B is the matrix of least-squares
%   fitting of surfaces and volumes.
%
%   Arguments
%     SP  the spline structure of QUVO_GRID_SAMPLE: 1 x d rows tmin, tmax,
%         npts (d = 1 to 4) and a scalar valdim (present although B does
%         not depend on it).
%     X   the points, a d x m real matrix (double or single), one point per
%         column ([] for none). Every point must lie in the domain; both
%         ends of each axis belong to it.
%
%   Output
%     B   a real sparse matrix of m rows and npts(1) * ... * npts(d)
%         columns, the columns in the column-major order of the control
%         grid (control point (p1, ..., pd) is column p1 + npts(1) * (p2 -
%         1) + ...). Row i holds exactly 4^d stored entries, the weights of
%         the 4 x ... x 4 control points acting on X(:, i): each the product
%         of the 1-D weights of its axes, multiplied in axis order. A weight
%         that is zero (a coordinate on a knot) is kept as a stored entry.
%         With d = 1, B is QUVO_BASIS's matrix, bit for bit.
%
%   Points outside the domain
%     A coordinate outside [tmin(j), tmax(j)], a NaN coordinate, or any
%     point of a spline with fewer than 4 control points along an axis
%     makes the whole call fail with "A colocation site was outside of the
%     spline definition domain.", as QUVO_BASIS does; bounds of an axis
%     that hold no interval (not finite, tmin(j) >= tmax(j), or a width
%     that overflows) fail the call, points or none, with "The spline
%     definition domain must have tmin < tmax and a finite width tmax -
%     tmin." No partial matrix is returned.
%
%   Errors (Octave prefixes the message with "quvo_grid_basis: ")
%     Two input arguments are required.
%     One output argument is required.
%     A colocation site was outside of the spline definition domain.
%     The spline definition domain must have tmin < tmax and a finite width
%       tmax - tmin.
%     Value npts must not be negative.
%     The points must be a real matrix of d rows (one point per column).
%     and the structure and memory errors of QUVO_GRID_SAMPLE.
%
%   Example
%     sp = struct('tmin', [0 0], 'tmax', [1 1], 'npts', [6 5], 'valdim', 1);
%     X = rand(2, 100);
%     B = quvo_grid_basis(sp, X);        % 100 x 30, 16 entries per row
%     c = rand(6, 5);
%     norm(B * c(:) - quvo_grid_sample(sp, c, X).')   % rounding
%
%   The work runs in the compiled module quvo_grid_basis.mex
%   (quvo_grid_basis.mexa64 in MATLAB) next to this file, which holds only
%   the help text; run quvo_build if it is missing.
%
%   See also QUVO_GRID_ADJOINT, QUVO_GRID_SAMPLE, QUVO_BASIS.
