% QUVO_GRID_GRADIENT  Jacobian of a tensor-product cubic B-spline, and det(I + J).
%
%   J = QUVO_GRID_GRADIENT(SP, CTRLPTS, X)
%   [J, D] = QUVO_GRID_GRADIENT(SP, CTRLPTS, X)    with SP.valdim == d
%
%   Arguments
%     SP, CTRLPTS and X as for QUVO_GRID_SAMPLE: the spline structure with
%     1 x d rows tmin, tmax, npts (d = 1 to 4) and a scalar valdim, the
%     valdim x npts(1) x ... x npts(d) control points (double or single),
%     and the points as a d x m matrix or as a cell {x1, ..., xd} of grid
%     axes.
%
%   Outputs
%     J   the valdim x d Jacobian at every point: a valdim x d x m array for
%         scattered points, valdim x d x numel(x1) x ... x numel(xd) on a
%         grid. J(c, j, ...) is the derivative of component c along axis j,
%         bit for bit QUVO_GRID_SAMPLE(SP, CTRLPTS, X, DT) with DT 1 on axis
%         j and 0 elsewhere; all d of them come from one pass that shares
%         the points' weights.
%     D   (valdim == d only) det(I + J) at every point, shaped like the
%         points (1 x m, or numel(x1) x ... x numel(xd)): the Jacobian
%         determinant of the map x -> x + s(x), the displacement s of a
%         free-form deformation. D <= 0 where the map folds. Formed from
%         the double Jacobian by a fixed cofactor expansion.
%     Both are of the class of CTRLPTS (single values computed in double
%     and rounded once). Points outside the domain give NaN, as in
%     QUVO_GRID_SAMPLE.
%
%   Errors (Octave prefixes the message with "quvo_grid_gradient: ")
%     Three input arguments are required.
%     One or two output arguments are required.
%     The determinant of I + J needs valdim equal to the number of
%       dimensions (d).
%     and the argument errors of QUVO_GRID_SAMPLE (structure, control
%     points, points, memory).
%
%   Example
%     % Where does a random smooth deformation of [0, 1]^2 fold?
%     sp = struct('tmin', [0 0], 'tmax', [1 1], 'npts', [16 16], 'valdim', 2);
%     c = 0.05 * randn(2, 16, 16);
%     x = linspace(0, 1, 256);
%     [J, D] = quvo_grid_gradient(sp, c, {x, x});   % J 2 x 2 x 256 x 256
%     folded = nnz(D <= 0)
%
%   The work runs in the compiled module quvo_grid_gradient.mex
%   (quvo_grid_gradient.mexa64 in MATLAB) next to this file, which holds
%   only the help text; run quvo_build if it is missing.
%
%   See also QUVO_GRID_SAMPLE, QUVO_GRID_ADJOINT, QUVO_DEMO_GRID.
