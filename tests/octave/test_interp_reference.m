function test_interp_reference()
% quvo_interp against SciPy (interp_reference.m, written by
% make_interp_reference.py): CubicSpline with each end condition, values
% and slopes at sites across the domain; spline_filter with mode 'mirror'
% against zero clamped slopes, its coefficients and map_coordinates of them
% (in 1-D and on a 2-D grid); both to 1e-12 relative.
cases = interp_reference();
failures = {};
for i = 1:numel(cases)
    c = cases{i};
    try
        switch c.kind
            case 'cubic'
                against_cubic_spline(c);
            case 'mirror'
                against_spline_filter(c);
        end
    catch err
        failures{end+1} = sprintf('%s: %s', c.label, err.message);
    end
end
if !isempty(failures)
    error('%d of %d cases differ:\n%s', numel(failures), numel(cases), strjoin(failures, "\n"));
end
end

function against_cubic_spline(c)
if strcmp(c.ends, 'clamped')
    ends = {'clamped', c.slopes};
else
    ends = c.ends;
end
[sp, cp] = quvo_interp(c.tmin, c.tmax, c.y, 'Ends', ends);
% Far from 0 a site is itself known only to its rounding, |t| eps, which
% moves any spline's value by its slope times that, and its slope by about
% the slope over h: allowed besides.
moved = 4 * eps * max(abs(c.sites)) * max(abs(c.slopes_at_sites(:)));
h = (c.tmax - c.tmin) / (size(c.y, 2) - 1);
within(quvo_sample(sp, cp, c.sites), c.values, 1e-12, moved, 'values');
% Slopes are compared on their own scale.
within(quvo_sample(sp, cp, c.sites, 1), c.slopes_at_sites, 1e-12, moved / h, 'slopes');
end

function within(actual, expected, tol, moved, label)
scale = max([1; abs(expected(:))]);
err = max(abs(actual(:) - expected(:)));
if !(size_equal(actual, expected) && err <= tol * scale + moved)
    error('%s: off by %g (allowed %g + %g)', label, err, tol * scale, moved);
end
end

function against_spline_filter(c)
% Index coordinates: sample i at i - 1, knot spacing 1.
n = size(c.y);
if n(1) == 1
    n = n(2);
end
d = numel(n);
[sp, cp] = quvo_interp(zeros(1, d), n - 1, c.y, 'Ends', 'clamped');
inner = cp;
if d == 1
    inner = cp(2:end-1);
else
    inner = cp(2:end-1, 2:end-1);
end
expect_close(inner, reshape(c.coefficients, size(inner)), 1e-12, 'coefficients');
% The spline at the points.
if d == 1
    values = quvo_sample(sp, cp, c.points);
else
    values = quvo_grid_sample(sp, cp, c.points);
end
expect_close(values, c.values, 1e-12, 'map_coordinates');
end
