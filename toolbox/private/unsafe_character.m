function bad = unsafe_character(p, windows)
% UNSAFE_CHARACTER  The first character of a path that a shell could read as syntax.
%
%   BAD = UNSAFE_CHARACTER(P, WINDOWS) is '' when the path P may be
%   handed to the platform's shell without quoting, else the first
%   character that may not. Both hosts' mex pass the output folder to a
%   shell: mkoctfile without full quoting, and MATLAB's mex documents no
%   quoting of shell syntax at all. Allowed everywhere: letters, digits,
%   spaces, non-ASCII characters (their bytes are no shell syntax) and
%   / . _ + , = @ : ~ - ; with WINDOWS true also \ (the folder separator;
%   cmd.exe gives it no meaning), with WINDOWS false also % (which cmd.exe
%   expands, and sh does not).

c = double(p);
ok = c >= 128 | (c >= 48 & c <= 57) | (c >= 65 & c <= 90) | (c >= 97 & c <= 122) | ...
     ismember(p, ' /._+,=@:~-');
if windows
    ok = ok | p == '\';
else
    ok = ok | p == '%';
end
bad = p(find(~ok, 1));
if isempty(bad)
    bad = '';
end
end
