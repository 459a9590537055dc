% QUVO_LOCALIZE  Knot interval and local parameter of sites.
%
%   U = QUVO_LOCALIZE(TMIN, TMAX, NPTS, T)
%   [U, K] = QUVO_LOCALIZE(TMIN, TMAX, NPTS, T)
%
%   Tells where sites fall in the knot grid of a uniform cubic spline with
%   NPTS control points on [TMIN, TMAX]: the domain is cut into m = NPTS-3
%   intervals of width h = (TMAX - TMIN) / m, interval k (from 0) being
%   [TMIN + k*h, TMIN + (k+1)*h). The spline on interval k depends on
%   control points k+1 to k+4 and on the local parameter alone.
%
%   Arguments
%     TMIN, TMAX  ends of the domain, real double scalars
%     NPTS        number of control points, a real double scalar truncated
%                 toward zero (5.9 counts as 5)
%     T           the sites, a full real double array of any shape (empty
%                 included)
%   Unlike the other modules, QUVO_LOCALIZE takes the domain as three
%   scalars, not as a spline structure, and refuses no domain: bounds that
%   are not finite, TMIN >= TMAX or NPTS < 4 are answered by IEEE
%   arithmetic (h = 0 gives infinite parameters, m = 0 or an infinite
%   bound an infinite h, a NaN bound NaN). Only an NPTS beyond the 32-bit
%   range is refused.
%
%   Outputs, both shaped like T
%     U  double, the local parameter, in [0, 1) inside the domain and 1 at
%        T == TMAX (the end of the last interval).
%     K  int32, the interval index, from 0 to m-1 inside the domain.
%
%   Sites outside the domain
%     site            U                          K
%     T <  TMIN       (T - TMIN)/h, negative     -1
%     T >  TMAX       (T - TMIN)/h - m, > 0      m
%     NaN             NaN                        -2147483648 (intmin)
%   So K < 0 | K >= m marks sites that QUVO_SAMPLE gives as NaN and that
%   QUVO_BASIS refuses. On a domain without knot intervals (a bound that
%   is not finite, TMIN >= TMAX, or a width TMAX - TMIN that overflows)
%   QUVO_SAMPLE gives NaN at every site and QUVO_BASIS refuses the call,
%   whatever K says.
%
%   Errors (Octave prefixes the message with "quvo_localize: ")
%     Four inputs required.
%     One or two outputs required.       (also when no output is assigned)
%     Value tmin must be a real scalar.  (likewise tmax, npts)
%     Value npts must have an integer part between -2147483644 and
%       2147483647.
%     Value t must be a real scalar.     (T not a real double array)
%     Value t must not be sparse.
%
%   Example
%     [u, k] = quvo_localize(0, 1, 5, [-0.25 0 0.3 0.5 0.75 1 1.25 NaN])
%     % u = -0.5  0  0.6  0  0.5  1  0.5  NaN   (h = 0.5, m = 2)
%     % k =  -1   0   0   1   1   1   2   -2147483648
%
%   The work runs in the compiled module of the same name next to this
%   file, which holds only the help text: in Octave a native function
%   (.oct) or a MEX file (.mex), in MATLAB its MEX file (see mexext). An
%   error saying that a script cannot be called as a function means that
%   the module is missing, or was built for the other host: run
%   quvo_build.
%
%   See also QUVO_SAMPLE, QUVO_BASIS, QUVO_BASIS_ORD.
