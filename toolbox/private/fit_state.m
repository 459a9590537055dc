function S = fit_state(g, count, wsum, rss, triangles, rhs)
% FIT_STATE  The state structure of quvo_fit_reduce from the stage engine's
% outputs: its grid row and arrays.
S = struct('tmin', g(1), 'tmax', g(2), 'npts', g(3), 'valdim', g(4), 'periodic', g(5), ...
           'wmax', g(6), 'shift', g(7), 'count', count, 'wsum', wsum, 'rss', rss, ...
           'triangles', triangles, 'rhs', rhs);
end
