% QUVO_GRID_SAMPLE  Evaluate a tensor-product cubic B-spline in 1 to 4 dimensions.
%
%   Y = QUVO_GRID_SAMPLE(SP, CTRLPTS, X)
%   Y = QUVO_GRID_SAMPLE(SP, CTRLPTS, X, DT)
%   [Y1, ..., Yv] = QUVO_GRID_SAMPLE(SP, CTRLPTS, X [, DT])   with v = SP.valdim
%
%   Arguments
%     SP       the spline structure: a 1x1 struct with exactly the fields
%                tmin    1 x d row of domain starts, d = 1 to 4 axes
%                tmax    1 x d row of domain ends (tmin(j) < tmax(j))
%                npts    1 x d row of control points per axis (each at
%                        least 4); axis j is cut into npts(j)-3 intervals
%                        of width h(j) = (tmax(j) - tmin(j)) / (npts(j) - 3)
%                valdim  number of components of a value (a scalar)
%              npts and valdim are truncated toward zero. With d = 1 this
%              is the structure of QUVO_SAMPLE.
%     CTRLPTS  the control points, a full real array of class double or
%              single of size valdim x npts(1) x ... x npts(d), column-major;
%              for valdim 1 the leading 1 may be left out (npts(1) x npts(2)
%              for a surface).
%     X        the points, in one of two forms:
%                a d x m real matrix (double or single), one point per
%                  column (scattered points; [] for none);
%                a 1 x d cell {x1, ..., xd} of real vectors, the axes of
%                  the full grid x1 x ... x xd. The grid is computed axis by
%                  axis, at a cost per value of about 4 operations per grid
%                  point however many dimensions there are.
%     DT       derivative orders, a real vector of d numbers, one per axis,
%              each 0 (value), 1, 2 or 3, truncated toward zero (default
%              all 0). Derivative j is with respect to x(j), scaled by
%              1/h(j)^DT(j) as QUVO_SAMPLE scales.
%
%   Outputs
%     Scattered points, one output: a valdim x m array, column i the value
%     at X(:, i) (for valdim 1 a 1 x m row).
%     A grid, one output: valdim x numel(x1) x ... x numel(xd) (for valdim 1
%     numel(x1) x ... x numel(xd): element (i1, ..., id) is the value at
%     (x1(i1), ..., xd(id)), as ndgrid lays out its grids).
%     With valdim outputs, output c holds component c, shaped like the
%     points (1 x m, or numel(x1) x ... x numel(xd)).
%     The class of the outputs is that of CTRLPTS: single control points
%     give single values, computed in double and rounded once.
%
%   The spline
%     The weight of control point (p1, ..., pd) at a point is the product of
%     the 1-D cubic B-spline weights of its axes (the weights QUVO_BASIS
%     stores), the axes' intervals found as in 1-D. With d = 1 the result
%     is QUVO_SAMPLE's, bit for bit.
%
%   Points outside the domain
%     A point outside [tmin(j), tmax(j)] along any axis, with a NaN
%     coordinate, or of a spline with an axis without intervals (npts(j) <
%     4, bounds not finite, tmin(j) >= tmax(j) or a width that overflows)
%     gives NaN in every component; on a grid, every grid point of such a coordinate is NaN.
%     Both ends of each axis belong to the domain. Nothing is extrapolated.
%
%   Errors (Octave prefixes the message with "quvo_grid_sample: ")
%     Three or four input arguments required.
%     At least one output argument is required.
%     The number of output arguments must be equal to 1 or to the dimension
%       of the B-spline.
%     The spline structure is not a structure.
%     The spline structure must not be an array of structures.
%     The spline structure must contain 4 fields.
%     'npts': non-existant field.        (likewise tmin, tmax, valdim)
%     Value tmin must be a real row of 1 to 4 numbers.
%     Value tmax must be a real row of as many numbers as tmin.  (likewise npts)
%     Value npts must have an integer part between -2147483644 and
%       2147483647.                      (likewise valdim)
%     Value valdim must be a real scalar.
%     Value tmin must not be sparse.     (likewise tmax, npts, ctrlpts, X)
%     Value ctrlpts must be a real double or single array.
%     The control points must be an array of size valdim x npts(1) x ... .
%     The points must be a real matrix of d rows (one point per column) or
%       a cell of d axes.
%     Axis j of the grid must be a real vector.
%     Too many points: at most 2147483647 are supported.
%     Value dt must be a real row of d orders.
%     The derivative order must be 0, 1, 2 or 3.
%     Not enough memory for this call.
%
%   Example
%     % A smooth 2-D deformation on a 16 x 16 control grid over [0, 1]^2,
%     % evaluated at scattered points and on a 200 x 200 grid.
%     sp = struct('tmin', [0 0], 'tmax', [1 1], 'npts', [16 16], 'valdim', 2);
%     c = 0.02 * randn(2, 16, 16);
%     d = quvo_grid_sample(sp, c, rand(2, 1000));       % 2 x 1000
%     x = linspace(0, 1, 200);
%     [dx, dy] = quvo_grid_sample(sp, c, {x, x});       % 200 x 200 each
%     slope = quvo_grid_sample(sp, c, {x, x}, [1 0]);   % 2 x 200 x 200
%
%   The work runs in the compiled module quvo_grid_sample.mex
%   (quvo_grid_sample.mexa64 in MATLAB) next to this file, which holds only
%   the help text; run quvo_build if it is missing. The points run on 4
%   OpenMP threads; the results do not depend on the thread count.
%
%   See also QUVO_GRID_GRADIENT, QUVO_GRID_BASIS, QUVO_GRID_ADJOINT,
%   QUVO_SAMPLE, QUVO_DEMO_GRID.
