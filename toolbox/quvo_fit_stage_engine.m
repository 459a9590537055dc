% QUVO_FIT_STAGE_ENGINE  A least-squares spline fit in stages.
%
%   [GRID, COUNT, WSUM, RSS, TRIANGLES, RHS] = QUVO_FIT_STAGE_ENGINE(1, TMIN, TMAX, NPTS, T, Y, W, PERIODIC)
%   [GRID, COUNT, WSUM, RSS, TRIANGLES, RHS, INFO] = QUVO_FIT_STAGE_ENGINE(1, ...)
%   [GRID, COUNT, WSUM, RSS, TRIANGLES, RHS] = QUVO_FIT_STAGE_ENGINE(2, S1, S2, ...)
%   CTRLPTS = QUVO_FIT_STAGE_ENGINE(3, S, LAMBDA)
%   [CTRLPTS, INFO] = QUVO_FIT_STAGE_ENGINE(3, S, LAMBDA)
%
%   The compiled engine behind QUVO_FIT_REDUCE, QUVO_FIT_MERGE and
%   QUVO_FIT_SOLVE, which are the functions to call: they check their
%   arguments with error identifiers, make and read the state structure
%   and explain refusals. The engine runs the stages of QUVO_FIT_ENGINE's
%   fit one at a time:
%
%   Stage 1 (reduce) takes the arguments of QUVO_FIT_ENGINE without LAMBDA
%   and gives the reduced state of the samples: GRID = [TMIN TMAX NPTS
%   valdim PERIODIC WMAX SHIFT] and, for each of the NPTS-3 knot intervals
%   k, COUNT(k) sites of positive weight, the sum WSUM(k) of their weights
%   over WMAX, the residual RSS(k) their rows leave, the 4 x 4 upper
%   triangle of their weighted basis rows (TRIANGLES(:,k), 10 entries row
%   after row) and the rotated weighted samples (RHS(:,k), 4 rows of valdim
%   one after another). Rows hold sqrt(W/WMAX) times the basis values, WMAX
%   the largest weight (1 without weights); samples are held times 2^-SHIFT
%   (SHIFT 0 unless their squares would leave the doubles' range). With a
%   seventh output, refusals 1 to 3 of QUVO_FIT_ENGINE come back in INFO
%   (1 x 9, its layout) and the other outputs are empty.
%
%   Stage 2 (merge) takes states as structures with the fields tmin, tmax,
%   npts, valdim, periodic, wmax, shift, count, wsum, rss, triangles and
%   rhs (other fields are ignored), or [], and gives the state of all their
%   samples: the first state with sites, the others' rows rotated into it
%   interval by interval in their order, each brought to the larger WMAX
%   and SHIFT first. [] and states without sites change nothing; with no
%   state at all every output is []. States of other grids, valdim or
%   periodicity are refused.
%
%   Stage 3 (solve) gives the control points and INFO of QUVO_FIT_ENGINE
%   for the samples of state S and LAMBDA (a scalar in [0, realmax], or []
%   for GCV), with its refusals (status 4 before anything proportional to
%   NPTS is made, CTRLPTS 0 x 0 then).
%
%   A state is checked before any work: its grid as QUVO_FIT_ENGINE checks
%   its arguments, its arrays' sizes against the grid, and its values as a
%   reduction leaves them (finite, counts whole and at least 0, sums at
%   least 0, zeros in intervals without sites).
%
%   See also QUVO_FIT_REDUCE, QUVO_FIT_MERGE, QUVO_FIT_SOLVE, QUVO_FIT_ENGINE.
