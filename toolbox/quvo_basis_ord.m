% QUVO_BASIS_ORD  Sparse collocation matrix of B-spline basis derivatives.
%
%   D = QUVO_BASIS_ORD(SP, T, DT)
%
%   D(i, j) is the derivative of order DT, with respect to the site, of
%   the basis function of control point j at site T(i). For control points
%   CTRLPTS (valdim x npts), (D * CTRLPTS.').' equals
%   QUVO_SAMPLE(SP, CTRLPTS, T, DT) at the same sites. Used to build
%   smoothing penalties and derivative constraints (see QUVO_FIT).
%
%   Arguments
%     SP  the spline structure: a 1x1 struct with exactly the four fields
%         tmin, tmax, npts and valdim, each a real double scalar. The
%         domain [tmin, tmax] (tmin < tmax, both finite, and a finite
%         width tmax - tmin) is cut into npts-3 intervals
%         of width h = (tmax - tmin) / (npts - 3). valdim must be present
%         although D does not depend on it.
%     T   the sites, a full real double array of any shape (empty
%         included), taken in column-major order; every site must lie in
%         [tmin, tmax].
%     DT  derivative order: 0 (the matrix of QUVO_BASIS), 1, 2 or 3,
%         truncated toward zero (2.9 counts as 2, -0.5 as 0).
%
%   Output
%     D   a real sparse matrix of numel(T) rows and npts columns with four
%         stored entries per row, in the columns k+1 to k+4 of the interval
%         k (from 0) that holds T(i). The entries are already scaled by
%         1/h^DT. Rows of order 0 are those of QUVO_BASIS (see there how
%         rounding bounds their weights); rows of order 1 and 2 sum to 0
%         within rounding, rows of order 3 exactly. An empty T gives a
%         0 x npts matrix. The result must be assigned.
%
%   Sites outside the domain
%     A site below tmin, above tmax, or NaN (and any site at all when
%     npts < 4) makes the whole call fail with
%     "A colocation site was outside of the spline definition domain."
%     A domain without knot intervals (a bound that is not finite,
%     tmin >= tmax, or a width tmax - tmin that overflows) makes the call
%     fail whatever T is, empty included, with "The spline definition
%     domain must have tmin < tmax and a finite width tmax - tmin."
%     No partial matrix is returned.
%
%   Errors (Octave prefixes the message with "quvo_basis_ord: ")
%     Three input arguments are required.
%     One output argument is required.
%     The derivative order must be 0, 1, 2 or 3.
%     Value dt must be a real scalar.    (DT not a real double scalar)
%     A colocation site was outside of the spline definition domain.
%     The spline definition domain must have tmin < tmax and a finite
%       width tmax - tmin.
%     The spline structure is not a structure.
%     The spline structure must not be an array of structures.
%     The spline structure must contain 4 fields.
%     'npts': non-existant field.        (likewise tmin, tmax, valdim)
%     Value t must be a real scalar.     (T not a real double array)
%     Value t must not be sparse.
%     Value npts must not be negative.
%     Value npts must have an integer part between -2147483644 and
%       2147483647.                      (likewise valdim)
%     Too many sites: at most 536870911 are supported.
%     Not enough memory for this call.
%
%   Example
%     sp = struct('tmin', 0, 'tmax', 4, 'npts', 7, 'valdim', 1);
%     t = linspace(0, 4, 9);
%     D2 = quvo_basis_ord(sp, t, 2);   % second derivatives, 9 x 7
%     ctrlpts = (0:6).^2;              % a parabola in the control points
%     acc = (D2 * ctrlpts.').'         % constant 2 at every site
%
%   The work runs in the compiled module of the same name next to this
%   file, which holds only the help text: in Octave a native function
%   (.oct) or a MEX file (.mex), in MATLAB its MEX file (see mexext). An
%   error saying that a script cannot be called as a function means that
%   the module is missing, or was built for the other host: run
%   quvo_build.
%
%   See also QUVO_BASIS, QUVO_SAMPLE, QUVO_LOCALIZE, QUVO_FIT.
