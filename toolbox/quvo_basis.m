% QUVO_BASIS  Sparse collocation matrix of a uniform cubic B-spline basis.
%
%   B = QUVO_BASIS(SP, T)
%
%   B(i, j) is the value at site T(i) of the basis function that belongs
%   to control point j, so that for control points CTRLPTS (valdim x npts)
%   the spline values at the sites are (B * CTRLPTS.').'. B is the matrix
%   of least-squares fitting and interpolation (see QUVO_FIT).
%
%   Arguments
%     SP  the spline structure: a 1x1 struct with exactly the four fields
%         tmin, tmax, npts and valdim, each a real double scalar. The
%         domain [tmin, tmax] (tmin < tmax, both finite, and a finite
%         width tmax - tmin) is cut into npts-3 intervals
%         of equal width h = (tmax - tmin) / (npts - 3); npts is truncated
%         toward zero. valdim must be present although B does not depend
%         on it.
%     T   the sites, a full real double array of any shape (empty
%         included), taken in column-major order. Every site must lie in
%         [tmin, tmax]; both ends belong to the domain.
%
%   Output
%     B   a real sparse matrix of numel(T) rows and npts columns. Row i
%         belongs to T(i) and holds exactly four stored entries, in the
%         columns k+1 to k+4 of the interval k (from 0) that holds T(i);
%         a weight that is zero (a site on a knot) is kept as a stored
%         entry. An empty T gives a 0 x npts matrix. The result must be
%         assigned.
%
%   Rounding of the weights
%     The four weights of a row sum to 1 within rounding: their exact sum
%     differs from 1 by at most 1.2e-15 (each operation's rounding, summed
%     in the fixed order the weights are formed in). They are not
%     negative, except that rounding can take the first of them (that of
%     control point k+1) below zero, by at most 2^-52/3 (7.4e-17), for a
%     site less than 9e-6 h below the knot that ends its interval: its
%     exact value (1-u)^3/6 is then below the rounding of its terms.
%
%   Sites outside the domain
%     A site below tmin, above tmax, or NaN (and any site at all when
%     npts < 4) makes the whole call fail with
%     "A colocation site was outside of the spline definition domain."
%     A domain without knot intervals (a bound that is not finite,
%     tmin >= tmax, or a width tmax - tmin that overflows) makes the call
%     fail whatever T is, empty included, with "The spline definition
%     domain must have tmin < tmax and a finite width tmax - tmin."
%     No partial matrix is returned. Unlike QUVO_SAMPLE, nothing is NaN.
%
%   Errors (Octave prefixes the message with "quvo_basis: ")
%     Two input arguments are required.
%     One output argument is required.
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
%     sp = struct('tmin', 0, 'tmax', 1, 'npts', 6, 'valdim', 1);
%     t = [0 0.25 0.5 1];
%     B = quvo_basis(sp, t);
%     full(B)                      % 4 x 6, each row sums to 1
%     ctrlpts = [0 1 4 9 16 25];
%     y = (B * ctrlpts.').'        % equals quvo_sample(sp, ctrlpts, t)
%
%   The work runs in the compiled module of the same name next to this
%   file, which holds only the help text: in Octave a native function
%   (.oct) or a MEX file (.mex), in MATLAB its MEX file (see mexext). An
%   error saying that a script cannot be called as a function means that
%   the module is missing, or was built for the other host: run
%   quvo_build.
%
%   See also QUVO_BASIS_ORD, QUVO_SAMPLE, QUVO_LOCALIZE, QUVO_FIT.
