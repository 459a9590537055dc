function require_modules(caller, names)
% REQUIRE_MODULES  Stop with one clear error when compiled modules are missing.
%
%   REQUIRE_MODULES(CALLER, NAMES) checks that each module in the cell array
%   NAMES resolves to a compiled module (a MEX or .oct file) and not only to
%   its help m-file. Otherwise it raises quvo:missingModules, naming CALLER,
%   the missing modules and how to build them, instead of the host's own
%   message about calling a script as a function, which does not say what
%   to do. A MATLAB user meets this with the modules Octave builds: MATLAB
%   loads only its own MEX extension, so it finds the help files alone.
%
%   exist() is 3 for a MEX or .oct file in both hosts; it answers from the
%   host's cached view of the path, a few microseconds per name.

missing = {};
for i = 1:numel(names)
    if exist(names{i}) ~= 3 %#ok<EXIST> any kind of file may shadow a module
        missing{end + 1} = names{i}; %#ok<AGROW>
    end
end
if isempty(missing)
    return;
end
if numel(missing) == 1
    what = sprintf('the compiled module %s, which is', missing{1});
else
    what = sprintf('the compiled modules %s, which are', strjoin(missing, ', '));
end
error('quvo:missingModules', ...
      ['%s needs %s not on the path in a form this environment loads ' ...
       '(MATLAB loads only its own MEX files, not the .mex files that ' ...
       'Octave builds). Build the modules with quvo_build: run it in the ' ...
       'toolbox folder, or run quvo_build(OUTDIR) and then addpath(OUTDIR).'], ...
      caller, what);
end
