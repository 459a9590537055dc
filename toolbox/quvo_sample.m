% QUVO_SAMPLE  Evaluate a uniform cubic B-spline, or a derivative, at sites.
%
%   Y = QUVO_SAMPLE(SP, CTRLPTS, T)
%   Y = QUVO_SAMPLE(SP, CTRLPTS, T, DT)
%   [Y1, ..., Yd] = QUVO_SAMPLE(SP, CTRLPTS, T [, DT])    with d = SP.valdim
%
%   Arguments
%     SP       the spline structure: a 1x1 struct with exactly the four
%              fields below, each a real double scalar.
%                tmin    start of the domain
%                tmax    end of the domain (tmin < tmax, both finite,
%                        and a finite width tmax - tmin)
%                npts    number of control points (at least 4); the domain
%                        is cut into npts-3 intervals of equal width
%                        h = (tmax - tmin) / (npts - 3)
%                valdim  number of components of a value (1 for a scalar
%                        spline, 3 for a curve in space, ...)
%              npts and valdim are truncated toward zero (7.9 counts as 7).
%     CTRLPTS  the control points, a full real double matrix of valdim rows
%              and npts columns, one column per control point. On interval
%              k (counting from 0) the spline is the weighted sum of
%              control points k+1 to k+4.
%     T        the sites, a full real double array of any shape (empty
%              included). Elements are taken in column-major order.
%     DT       derivative order with respect to t: 0 values (default),
%              1 velocity, 2 acceleration, 3 jerk. Truncated toward zero,
%              so 1.9 counts as 1 and -0.5 as 0.
%
%   Outputs
%     With one output and valdim > 1, Y is a valdim x numel(T) matrix:
%     column i holds the value at T(i).
%     With valdim outputs, output j is an array shaped like T holding
%     component j. A scalar spline (valdim = 1) with one output therefore
%     returns an array shaped like T.
%     The result must be assigned: a call without an output is an error.
%
%   Sites outside the domain
%     Sites below tmin or above tmax, NaN sites, and every site of a spline
%     without knot intervals give NaN in every component: npts < 4, a
%     bound that is not finite, tmin >= tmax, or a width tmax - tmin that
%     overflows. Both ends of the domain belong to it (T == tmax gives the
%     end value of the last interval). Nothing is extrapolated.
%
%   Errors (Octave prefixes the message with "quvo_sample: ")
%     Three or four input arguments required.
%     At least one output argument is required.
%     The number of output arguments must be equal to 1 or to the dimension
%       of the B-spline.
%     The spline structure is not a structure.
%     The spline structure must not be an array of structures.
%     The spline structure must contain 4 fields.
%     'npts': non-existant field.        (likewise tmin, tmax, valdim)
%     Value t must be a real scalar.     (any argument that is not a real
%                                         double: complex, single, int32,
%                                         ...; arrays get the same text)
%     Value t must not be sparse.        (likewise ctrlpts)
%     The control points matrix must be of size (valdim x npts).
%     Value npts must have an integer part between -2147483644 and
%       2147483647.                      (likewise valdim)
%     The derivative order must be 0, 1, 2 or 3.
%     Not enough memory for this call.
%
%   Example
%     sp = struct('tmin', 0, 'tmax', 2*pi, 'npts', 12, 'valdim', 2);
%     ctrlpts = [cos(linspace(0, 2*pi, 12)); sin(linspace(0, 2*pi, 12))];
%     t = linspace(0, 2*pi, 200);
%     xy = quvo_sample(sp, ctrlpts, t);          % 2 x 200 positions
%     [vx, vy] = quvo_sample(sp, ctrlpts, t, 1); % velocity, 1 x 200 each
%     speed = hypot(vx, vy);
%     outside = quvo_sample(sp, ctrlpts, [-1 7]) % NaN: outside [0, 2*pi]
%
%   The work runs in the compiled module of the same name next to this
%   file, which holds only the help text: in Octave a native function
%   (.oct) or a MEX file (.mex), in MATLAB its MEX file (see mexext). An
%   error saying that a script cannot be called as a function means that
%   the module is missing, or was built for the other host: run
%   quvo_build. Per-site loops run on 4 OpenMP threads; the results do
%   not depend on the thread count.
%
%   See also QUVO_BASIS, QUVO_BASIS_ORD, QUVO_LOCALIZE, QUVO_FIT, QUVO_DEMO.
