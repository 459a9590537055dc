function quvo_write_oct_wrapper(name, mfile, outfile)
% QUVO_WRITE_OCT_WRAPPER  Write the native Octave function of a module.
%
%   QUVO_WRITE_OCT_WRAPPER(NAME, MFILE, OUTFILE) writes to OUTFILE the C++
%   source of the Octave function NAME (DEFUN_DLD), which runs the module's
%   MEX entry point through the native host layer (octhost/). Its docstring
%   is the help text of MFILE exactly as Octave reads it from the m-file,
%   so that `help NAME` reads the same for the native function and for the
%   MEX file beside its m-file.
%
%   Used by the CMake build, by quvo_build and by the package build.

if ~ischar(name) || isempty(regexp(name, '^[A-Za-z][A-Za-z0-9_]*$', 'once'))
  error('quvo:build:badName', 'A module name must be an identifier.');
end
[text, format] = get_help_text(mfile);
if isempty(text) || ~strcmp(format, 'plain text')
  error('quvo:build:noHelp', 'No plain-text help found in %s.', mfile);
end

src = sprintf([ ...
  '// Generated from %s.m and modules.list by quvo_write_oct_wrapper; not\n' ...
  '// edited by hand.\n' ...
  '#include <octave/oct.h>\n' ...
  '\n' ...
  '#include "octhost/octhost.h"\n' ...
  '\n' ...
  '// Octave finds the function by its installer, which must stay visible\n' ...
  '// when the module is built with hidden visibility.\n' ...
  '#pragma GCC visibility push(default)\n' ...
  'DEFUN_DLD(%s, args, nargout,\n%s)\n' ...
  '{\n' ...
  '    return quvo_octhost::call_module(mexFunction, "%s", args, nargout);\n' ...
  '}\n' ...
  '#pragma GCC visibility pop\n'], name, name, c_literal(text), name);

% Written beside the target and renamed, so that a failed run leaves no
% half-written source for the next build to compile.
partial = [outfile '.part'];
fid = fopen(partial, 'w');
if fid < 0
  error('quvo:build:badOutdir', 'Cannot write %s.', partial);
end
fwrite(fid, src);
fclose(fid);
[ok, msg] = movefile(partial, outfile, 'f');
if ~ok
  error('quvo:build:badOutdir', 'Cannot write %s: %s', outfile, msg);
end
end

function lit = c_literal(text)
% One C string literal per line of the text. Octal escapes always have
% three digits, so a following digit never joins them.
lines = strsplit(text, char(10), 'CollapseDelimiters', false);
parts = cell(1, numel(lines));
for i = 1:numel(lines)
  line = lines{i};
  out = '';
  for c = double(line)
    if c == 92
      out = [out '\\'];
    elseif c == 34
      out = [out '\"'];
    elseif c == 63
      out = [out '\?'];
    elseif c >= 32 && c < 127
      out = [out char(c)];
    else
      out = [out sprintf('\\%03o', c)];
    end
  end
  if i < numel(lines)
    out = [out '\n'];
  end
  parts{i} = ['    "' out '"'];
end
lit = strjoin(parts, char(10));
end
