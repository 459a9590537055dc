% QUVO_INTERP_ENGINE  Control points of the spline through gridded samples.
%
%   CTRLPTS = QUVO_INTERP_ENGINE(TMIN, TMAX, Y, SHAPE, ENDS, SLOPES)
%   [CTRLPTS, STATUS] = QUVO_INTERP_ENGINE(...)
%
%   The compiled engine behind QUVO_INTERP, which is the function to call:
%   it takes the end conditions by name, accepts more forms of the
%   arguments, shapes the result and explains refusals. QUVO_INTERP_ENGINE
%   finds the control points of the uniform cubic B-spline with one knot at
%   every sample (n + 2 control points per axis) that passes through the
%   samples, with the given end conditions on each axis, axis by axis: one
%   banded elimination per line, the lines of an axis on 4 threads.
%
%   Arguments (all real double, not sparse)
%     TMIN, TMAX  d bounds each (d = 1 to 4), finite, TMIN < TMAX, each
%                 width finite and each knot spacing (TMAX - TMIN) / (n - 1)
%                 a normal double
%     Y           the samples, valdim x n_1 x ... x n_d elements in
%                 column-major order (any extents holding that many)
%     SHAPE       the row [valdim n_1 ... n_d]: valdim from 1 to 2147483647,
%                 each n from 2 to 2147483645
%     ENDS        d codes: 0 not-a-knot, 1 natural, 2 periodic, 3 clamped
%     SLOPES      [] (clamped ends then have zero slopes), or, in 1-D with
%                 clamped ends, the valdim x 2 slopes at TMIN and TMAX
%
%   Outputs
%     CTRLPTS  valdim x (n_1 + 2) x ... x (n_d + 2); 0 x 0 for refusals 1
%              and 2 below, which are found before it is made
%     STATUS   1 x 4: [status, detail1, detail2, detail3]; status 0 is a
%              result; the refusals of the data are
%                1  a sample is not finite: detail1 the first (linear
%                   index into Y, 1-based)
%                2  along a periodic axis, the first and last samples of a
%                   line differ by more than 4*eps times the largest
%                   |sample|: detail1 the axis, detail2 and detail3
%                   the linear indices of the first such pair
%                3  the control points overflow (samples or slopes near
%                   the largest double)
%              With one output a refusal ends the call with its message
%              instead; with two it comes back in STATUS.
%
%   See also QUVO_INTERP.
