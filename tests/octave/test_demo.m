function test_demo()
% The demo fits its closed curve, prints its numbers and writes a 1400 x
% 620 picture; where Octave has no gnuplot it prints the same numbers and
% one line instead of the picture, and returns normally. (Without fonts:
% tests/demo.)
work = tempname();
mkdir(work);
saved_path = path();
cleanup = onCleanup(@() restore(saved_path, work));

picture = fullfile(work, 'demo.png');
drawn = evalc('quvo_demo(picture)');
info = imfinfo(picture);
assert(info.Width == 1400 && info.Height == 620, 'picture of %d x %d', info.Width, info.Height);
assert(isempty(strfind(lower(drawn), 'warning')), 'the demo warned: %s', drawn);
% It fits a closed curve with the weight chosen by GCV, and says so.
for said = {'fit: closed curve (''Periodic'', true)', 'lambda chosen by GCV (''gcv'')', ...
            'the ends meet'}
    assert(~isempty(strfind(drawn, said{1})), 'the demo did not say "%s":\n%s', said{1}, drawn);
end

% A folder in front of the path whose available_graphics_toolkits lists no
% gnuplot.
shadow = fullfile(work, 'nognuplot');
mkdir(shadow);
fid = fopen(fullfile(shadow, 'available_graphics_toolkits.m'), 'w');
fprintf(fid, 'function t = available_graphics_toolkits()\nt = {''fltk''};\nend\n');
fclose(fid);
addpath(shadow);
undrawn = fullfile(work, 'none.png');
printed = evalc('quvo_demo(undrawn)');
path(saved_path);
assert(~exist(undrawn, 'file'), 'a picture was written without gnuplot');
lines = strsplit(strtrim(printed), "\n");
expected = '  picture: none written: Octave has no gnuplot to draw with; install it';
assert(strncmp(lines{end}, expected, numel(expected)), 'last line: %s', lines{end});
% Every line but the last, the timings aside, is what the drawing run printed.
drawn_lines = strsplit(strtrim(drawn), "\n");
numbers = @(c) regexprep(c(1:end-1), '\d+\.\d ms.*', '');
assert(isequal(numbers(lines), numbers(drawn_lines)), 'the numbers differ:\n%s', printed);
end

function restore(saved_path, work)
path(saved_path);
confirm_recursive_rmdir(false, 'local');
rmdir(work, 's');
end
