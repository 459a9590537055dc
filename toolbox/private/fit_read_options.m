function [lambda, w, periodic] = fit_read_options(args, with_lambda)
% FIT_READ_OPTIONS  LAMBDA (when WITH_LAMBDA) and the options 'Weights' and
% 'Periodic' of the fitting functions, from the arguments after NPTS.
lambda = 0;
w = [];
periodic = false;
% MATLAB's string scalars ("gcv", "Weights") read as the character rows
% they hold; a string given as a value is refused below as any text is.
for k = 1:numel(args)
    if isa(args{k}, 'string') && isscalar(args{k})
        args{k} = char(args{k});
    end
end
i = 1;
% Options come in pairs, so an odd count of arguments after npts starts
% with lambda: a text there that names no option is a lambda too (a
% misspelt 'gcv' is reported as one), and 'gcv' always is.
if with_lambda && ~isempty(args) && ...
   (~ischar(args{1}) || strcmpi(args{1}, 'gcv') || ...
    (mod(numel(args), 2) == 1 && ~any(strcmpi(args{1}, {'Weights', 'Periodic'}))))
    lambda = fit_read_lambda(args{1});
    i = 2;
end
while i <= numel(args)
    name = args{i};
    if ~(ischar(name) && isrow(name))
        error('quvo:fit:badOption', 'Options are name-value pairs: ''Weights'' or ''Periodic''.');
    end
    if i == numel(args)
        error('quvo:fit:badOption', 'Option ''%s'' has no value.', name);
    end
    value = args{i + 1};
    switch lower(name)
        case 'weights'
            w = {value};   % boxed: an empty array given is not the default
        case 'periodic'
            if ~((islogical(value) || isnumeric(value)) && isscalar(value) && isreal(value) && ...
                 (value == 0 || value == 1))
                error('quvo:fit:badOption', '''Periodic'' must be true or false.');
            end
            periodic = logical(value);
        otherwise
            error('quvo:fit:badOption', 'Unknown option ''%s'': use ''Weights'' or ''Periodic''.', name);
    end
    i = i + 2;
end
end
