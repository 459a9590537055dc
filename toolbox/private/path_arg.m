function p = path_arg(p, default, what, id, portable)
% PATH_ARG  A path argument as an absolute character row, with ~ expanded.
%
%   P = PATH_ARG(P, DEFAULT, WHAT, ID) takes a character row or a string
%   scalar (MATLAB's "text" in double quotes) and returns the absolute path
%   as a character row; an empty P (or "") stands for DEFAULT. A leading ~
%   is the user's home folder. Anything else is refused with identifier
%   ID, the message naming the argument as WHAT.
%
%   P = PATH_ARG(P, DEFAULT, WHAT, ID, PORTABLE) with PORTABLE true uses the code
%   that runs in MATLAB even in Octave (tests try that code there); Octave
%   otherwise uses its own tilde_expand, which also knows ~user.

if isa(p, 'string') && isscalar(p)
    p = char(p);
end
if isempty(p)
    p = default;
    if isempty(p)
        p = '';
        return;
    end
end
if ~ischar(p) || size(p, 1) ~= 1
    error(id, 'The %s must be given as a character row or a string scalar.', what);
end
if nargin < 5
    portable = exist('OCTAVE_VERSION', 'builtin') == 0;
end
if ~portable
    p = make_absolute_filename(tilde_expand(p));
    return;
end

% Only the user's own ~: a ~user prefix stays as written.
if strcmp(p, '~') || strncmp(p, '~/', 2) || (ispc && strncmp(p, '~\', 2))
    home = getenv('HOME');
    if isempty(home) && ispc
        home = getenv('USERPROFILE');
    end
    if isempty(home)
        error(id, 'The %s %s starts with ~, but HOME is not set.', what, p);
    end
    p = [home p(2:end)];
end
absolute = strncmp(p, '/', 1) || strncmp(p, '\\', 2) || ...
           ~isempty(regexp(p, '^[A-Za-z]:[\\/]', 'once'));
if ~absolute
    p = fullfile(pwd, p);
end
end
