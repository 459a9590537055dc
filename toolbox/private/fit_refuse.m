function fit_refuse(res, f, t, w, tmin, tmax, npts, lambda, periodic, counts)
% FIT_REFUSE  The error of a refused fit, from the engine's info row RES
% (the slots and codes of F = fit_facts()) and what the fit was given: the
% sites T and weights W (or, for a fit of a reduced state, [] and the
% state's sites per knot interval, COUNTS).
status = res(f.info_status);
detail1 = res(f.info_detail1);
detail2 = res(f.info_detail2);
condest = res(f.info_condest);
bound = bound_text(f.condition_bound);
switch status
    case f.status_site_outside
        i = detail1;
        if periodic
            error('quvo:fit:outsideDomain', ...
                  'Site t(%d) = %s is not finite (%d of %d sites are not).', ...
                  i, fit_num(t(i)), detail2, numel(t));
        end
        error('quvo:fit:outsideDomain', ...
              'Site t(%d) = %s lies outside the domain [%s, %s] (%d of %d sites do).', ...
              i, fit_num(t(i)), fit_num(tmin), fit_num(tmax), detail2, numel(t));
    case f.status_bad_sample
        error('quvo:fit:badSamples', ...
              'y must hold finite samples only (no NaN or Inf); sample %d is not.', detail1);
    case f.status_bad_weight
        i = detail1;
        error('quvo:fit:badWeights', ...
              'Weights must be finite and at least 0; w(%d) = %s.', i, fit_num(w(i)));
    case f.status_too_few_sites
        have = detail1;
        need = detail2;
        if isequal(lambda, 0)
            error('quvo:fit:underdetermined', ...
                  ['The samples do not determine the control points: %d sites of ' ...
                   'positive weight for %d free control points (a fit with lambda = 0 ' ...
                   'needs at least one distinct site per control point). Add samples, ' ...
                   'use fewer control points, or smooth with lambda > 0.'], have, need);
        end
        if periodic
            free = 'constants';
        else
            free = 'straight lines';
        end
        if isempty(lambda)
            error('quvo:fit:underdetermined', ...
                  ['With lambda = ''gcv'' the fit needs %d sites of positive weight ' ...
                   '(the penalty leaves %s free, and the score needs one site more); ' ...
                   'there are %d.'], need, free, have);
        end
        error('quvo:fit:underdetermined', ...
              ['With lambda > 0 the fit needs samples at %d distinct sites at least ' ...
               '(the penalty leaves %s free); there are %d sites of positive weight.'], ...
              need, free, have);
    case f.status_ill_conditioned
        j = detail1;
        if isequal(lambda, 0)
            remedy = 'Add samples, use fewer control points, or smooth with lambda > 0.';
        else
            remedy = 'Add samples, use fewer control points, or smooth more (a larger lambda).';
        end
        h = (tmax - tmin) / (npts - 3);
        if periodic
            a = tmin + max(j - 4, 0) * h;
            b = tmin + min(j, npts - 3) * h;
        else
            a = max(tmin, tmin + (j - 4) * h);
            b = min(tmax, tmin + j * h);
        end
        if sites_on_support(t, w, tmin, tmax, npts, periodic, j, counts) > 0
            why = ['too few distinct sites there (sites a rounding error apart, or very ' ...
                   'close to a knot, count as one)'];
        elseif isempty(w) && isempty(counts)
            why = 'no site lies there';
        else
            why = 'no site of positive weight lies there';
        end
        error('quvo:fit:underdetermined', ...
              ['The samples do not determine the control points to working accuracy ' ...
               '(condition estimate %.3g, above %s); control point %d of %d, which acts ' ...
               'on [%s, %s], is the least determined: %s. %s'], ...
              condest, bound, j, npts, fit_num(a), fit_num(b), why, remedy);
    case f.status_line_undetermined
        error('quvo:fit:underdetermined', ...
              ['The samples do not determine the straight line that the penalty leaves ' ...
               'free (condition %.3g, above %s): the sites of positive weight lie ' ...
               'too close together. Spread the samples or use lambda = 0.'], condest, bound);
    case f.status_overflow
        error('quvo:fit:badSamples', ...
              'The fit overflows: the samples are too large to fit in double precision.');
    otherwise
        error('quvo:fit:underdetermined', 'The fit was refused (status %d).', status);
end
end

function count = sites_on_support(t, w, tmin, tmax, npts, periodic, j, counts)
% Sites of positive weight in the knot intervals that control point j
% (1-based) acts on: j - 4 .. j - 1, wrapped for a closed curve.
m = npts - 3;
if ~isempty(counts)
    k = 0:m - 1;
    if periodic
        count = sum(counts(mod(k - (j - 4), m) < min(4, m)));
    else
        count = sum(counts(k >= j - 4 & k <= j - 1));
    end
    return;
end
t = t(:);
if ~isempty(w)
    t = t(w(:) > 0);
end
if periodic
    t = tmin + mod(t - tmin, tmax - tmin);
end
k = min(max(floor((t - tmin) / ((tmax - tmin) / m)), 0), m - 1);
if periodic
    count = nnz(mod(k - (j - 4), m) < min(4, m));
else
    count = nnz(k >= j - 4 & k <= j - 1);
end
end

function s = bound_text(x)
% 1e8 rather than 1e+08, as the help writes it.
e = round(log10(x));
if x == 10^e
    s = sprintf('1e%d', e);
else
    s = fit_num(x);
end
end
