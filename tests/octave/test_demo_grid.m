function test_demo_grid()
% The grid demo warps its checkerboard, prints its numbers and writes a
% 1500 x 560 picture; where Octave has no gnuplot it prints the same
% numbers and one line instead of the picture, and returns normally.
% (Without fonts: tests/demo.)
work = tempname();
mkdir(work);
saved_path = path();
cleanup = onCleanup(@() restore(saved_path, work));

picture = fullfile(work, 'demo_grid.png');
drawn = evalc('quvo_demo_grid(picture)');
info = imfinfo(picture);
assert(info.Width == 1500 && info.Height == 560, 'picture of %d x %d', info.Width, info.Height);
assert(isempty(strfind(lower(drawn), 'warning')), 'the demo warned: %s', drawn);
for said = {'det(I + J) over the 512 x 512 pixels', '16 x 16 control grid', '2048 x 2048'}
  assert(!isempty(strfind(drawn, said{1})), 'the demo did not say "%s":\n%s', said{1}, drawn);
end
% A smooth deformation that folds nowhere: every determinant positive.
assert(!isempty(regexp(drawn, 'compressed, 0 folded', 'once')), 'folds: %s', drawn);

shadow = fullfile(work, 'nognuplot');
mkdir(shadow);
fid = fopen(fullfile(shadow, 'available_graphics_toolkits.m'), 'w');
fprintf(fid, 'function t = available_graphics_toolkits()\nt = {''fltk''};\nend\n');
fclose(fid);
addpath(shadow);
undrawn = fullfile(work, 'none.png');
printed = evalc('quvo_demo_grid(undrawn)');
path(saved_path);
assert(!exist(undrawn, 'file'), 'a picture was written without gnuplot');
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
