% QUVO_GRID_FIT_ENGINE  Normal equations of a fit to scattered samples.
%
%   [N, B] = QUVO_GRID_FIT_ENGINE(SP, X, Y, W)
%   [N, B, STATUS] = QUVO_GRID_FIT_ENGINE(SP, X, Y, W)
%   [N, B, STATUS, E] = QUVO_GRID_FIT_ENGINE(SP, X, Y, W)
%   A = QUVO_GRID_FIT_ENGINE(N, E, LAMBDA)
%   X = QUVO_GRID_FIT_ENGINE(R, B)
%
%   The compiled engine behind QUVO_GRID_FIT, which is the function to
%   call: it adds the smoothing energy, solves, chooses lambda and explains
%   refusals. QUVO_GRID_FIT_ENGINE forms the normal equations of the
%   weighted least-squares fit of the tensor-product spline SP to the
%   samples Y at the points X, without forming the collocation matrix:
%   with C = QUVO_GRID_BASIS(SP, X) and the weights W,
%     N = C' * diag(W) * C,   B = C' * diag(W) * Y',
%   and the thin-plate energy matrix E of the spline, c' * E * c = the
%   integral over the domain of the sum over all i, j of |d^2 s / dx_i
%   dx_j|^2 (each pure second partial once, each mixed one twice).
%
%   Arguments
%     SP  the spline structure of QUVO_GRID_SAMPLE (1 x d rows tmin, tmax,
%         npts, d = 1 to 4, and a scalar valdim of at least 1), with at
%         least 4 control points on every axis
%     X   the points, a d x m real matrix (double or single), one point
%         per column
%     Y   the samples, a full real double valdim x m matrix
%     W   [] (all weights 1) or m full real double weights
%
%   Outputs
%     N       the sparse prod(npts) x prod(npts) matrix; every pair of
%             control points at most 3 apart on every axis is a stored
%             entry (a zero included), so its pattern depends on npts
%             alone. Entry (p, q) sums (W(i) * C(i, p)) * C(i, q) over the
%             points, cell of the knot grid by cell in column-major order
%             and within a cell in point order, each cell's points summed
%             from 0 first: exactly symmetric, and the same bits on one
%             thread or on four. A point whose coordinate rounds up to an
%             axis' interval count ends the last interval. Points of
%             weight 0 take no part.
%     B       prod(npts) x valdim, summed in the same order.
%     STATUS  1 x 3: [status, first, positive]; positive counts the points
%             of positive weight. Status 0 is a result; the refusals of
%             the data, each with the first point it names (1-based), are
%               1  a point outside the domain, or a NaN coordinate
%               2  a sample that is not finite
%               3  a weight that is negative or not finite
%             With a refusal N and B are zero. With two outputs a refusal
%             ends the call with its message instead.
%     E       the sparse energy matrix on N's pattern: the sum of the
%             Kronecker products of the axes' 1-D Gram matrices of the
%             basis and its first and second derivatives (the integrals of
%             B_j^(k) B_j^(k)', each by 4-point Gauss-Legendre on every
%             knot interval, exact for their degree-6 products), exactly
%             symmetric. It depends on SP alone.
%
%   The two steps of the solve that the host does slowly:
%     A = QUVO_GRID_FIT_ENGINE(N, E, LAMBDA) is N + LAMBDA * E for sparse
%       N and E of the same size and pattern (as the normal equations and
%       the energy have), LAMBDA finite and at least 0: the bits of the
%       host's own N + LAMBDA * E, entries that sum to zero kept, without
%       merging two patterns.
%     X = QUVO_GRID_FIT_ENGINE(R, B) is R \ (R' \ B) for the sparse upper
%       triangular factor R = chol(A) (the diagonal stored last in every
%       column, finite and nonzero) and a full real double B of as many
%       rows: the bits of Octave's two triangular solves, without
%       forming R' (the host's transpose of a factor of millions of
%       entries costs more than the solves). The columns of B are solved
%       four at a time on 4 threads; each has the bits it has alone.
%
%   Errors (Octave prefixes the message with "quvo_grid_fit_engine: ")
%     Two, three or four input arguments are required.
%     Two to four output arguments are required.
%     One output argument is required.
%     Value N must be a real double sparse square matrix. (also E, R)
%     Values N and E must have the same size and pattern.
%     Value lambda must be a finite real number of at least 0.
%     The factor must be upper triangular with a finite nonzero diagonal.
%     The right-hand sides must be a full real double matrix of n rows.
%     Value npts must be at least 4 on every axis.
%     Value valdim must be at least 1.
%     The spline definition domain must have tmin < tmax and a finite width
%       tmax - tmin.
%     The samples must be a full real double matrix of size (valdim x m).
%     The weights must be [] or a full real double array of m elements.
%     The normal equations are too large: at most 2^31 - 1 control points.
%     A point was outside of the spline definition domain.
%     The samples must be finite.
%     The weights must be finite and at least 0.
%     and the structure, points and memory errors of QUVO_GRID_SAMPLE.
%
%   The work runs in the compiled module quvo_grid_fit_engine.mex
%   (quvo_grid_fit_engine.mexa64 in MATLAB) next to this file, which holds
%   only the help text; run quvo_build if it is missing.
%
%   See also QUVO_GRID_FIT, QUVO_GRID_BASIS.
