function [t, Y, tmin, tmax, npts, w] = fit_read_data(t, y, tmin, tmax, npts, w)
% FIT_READ_DATA  The sites, samples, domain, control-point count and
% weights of a fit, checked and converted to the engines' doubles, with
% the identifiers of quvo_fit's help.
if ~(isa(t, 'double') && isreal(t) && ~issparse(t))
    t = read_sites(t);
end
n = numel(t);
Y = read_samples(y, t);
[tmin, tmax, npts] = read_grid(tmin, tmax, npts);
if ~isempty(w)
    w = read_weights(w, n);
end
end

function t = read_sites(t)
if ~(isnumeric(t) || islogical(t)) || ~isreal(t)
    error('quvo:fit:badSites', 't must be a real numeric array of sample sites.');
end
if ~isa(t, 'double') || issparse(t)
    t = double(full(t));
end
end

function Y = read_samples(y, t)
n = numel(t);
if ~(isnumeric(y) || islogical(y)) || ~isreal(y)
    error('quvo:fit:badSamples', 'y must be a real numeric array of samples.');
end
if ~isa(y, 'double') || issparse(y)
    y = double(full(y));
end
if ndims(y) == 2 && size(y, 2) == n && size(y, 1) >= 1
    Y = y;
elseif numel(y) == n && (isvector(y) || isequal(size(y), size(t)))
    Y = reshape(y, 1, n);    % a scalar spline's samples, shaped like t
elseif n == 0 && isempty(y)
    Y = zeros(max(size(y, 1), 1), 0);    % no samples: refused as underdetermined
else
    sz = sprintf('x%d', size(y));
    error('quvo:fit:sizeMismatch', ...
          ['y must hold one column per site (valdim x %d) or be a vector of ' ...
           '%d samples; it is %s.'], n, n, sz(2:end));
end
end

function [tmin, tmax, npts] = read_grid(tmin, tmax, npts)
% The domain, the control-point count and the knot spacing they give.
% The scalar tests written out: a function call costs more than they do.
if ~((isnumeric(tmin) || islogical(tmin)) && isscalar(tmin) && isreal(tmin) && ...
     (isnumeric(tmax) || islogical(tmax)) && isscalar(tmax) && isreal(tmax) && ...
     isfinite(tmin) && isfinite(tmax) && tmin < tmax)
    error('quvo:fit:badDomain', 'tmin and tmax must be finite real scalars with tmin < tmax.');
end
tmin = double(tmin);
tmax = double(tmax);
if ~isfinite(tmax - tmin)
    error('quvo:fit:badDomain', ...
          'The domain [%s, %s] is too wide: its width tmax - tmin overflows.', ...
          fit_num(tmin), fit_num(tmax));
end
if ~((isnumeric(npts) || islogical(npts)) && isscalar(npts) && isreal(npts)) || ...
   ~(npts >= 4 && npts <= 2147483647) || npts ~= round(npts)
    error('quvo:fit:badNpts', 'npts must be an integer between 4 and 2147483647.');
end
npts = double(npts);
h = (tmax - tmin) / (npts - 3);
if ~(h >= realmin)
    error('quvo:fit:badDomain', ...
          ['The knot spacing (tmax - tmin) / (npts - 3) = %s is too small to ' ...
           'work with (below realmin).'], fit_num(h));
end
end

function w = read_weights(w, n)
% [] for unit weights (the default), else one double per site.
if isempty(w)
    return;
end
w = w{1};
if ~(isnumeric(w) || islogical(w)) || ~isreal(w) || numel(w) ~= n
    error('quvo:fit:badWeights', 'Weights must be a real array with one weight per site (%d).', n);
end
if ~isa(w, 'double') || issparse(w)
    w = double(full(w));
end
end
