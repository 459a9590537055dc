function lambda = fit_read_lambda(lambda)
% FIT_READ_LAMBDA  A smoothing weight: a finite real number >= 0, or 'gcv'
% (given back as [], the engines' form of it).
if isa(lambda, 'string') && isscalar(lambda)
    lambda = char(lambda);
end
if ischar(lambda) && strcmpi(lambda, 'gcv')
    lambda = [];
    return;
end
if ischar(lambda)
    error('quvo:fit:badLambda', ...
          ['lambda must be a finite real scalar of at least 0 or ''gcv'', and the options ' ...
           'are ''Weights'' and ''Periodic''; ''%s'' is neither.'], lambda);
end
% A logical is refused rather than read as 0 or 1: true after npts more
% likely meant a closed curve than lambda = 1.
if islogical(lambda)
    error('quvo:fit:badLambda', ...
          'lambda must be a number (a finite real scalar of at least 0) or ''gcv'', not a logical value.');
end
if ~((isnumeric(lambda) || islogical(lambda)) && isscalar(lambda) && isreal(lambda)) || ...
   ~(lambda >= 0 && lambda < Inf)
    error('quvo:fit:badLambda', 'lambda must be a finite real scalar of at least 0, or ''gcv''.');
end
lambda = double(full(lambda));
end
