% The spline-structure reader, as each of the three modules that take a
% structure sees it: the messages, which one wins, and what passes.

good = spline_struct(0, 1, 7, 1);
with = @(name, value) setfield(good, name, value);
renamed = @(old, new) cell2struct(struct2cell(good), ...
                                  strrep(fieldnames(good), old, new), 1);

not_struct = 'The spline structure is not a structure.';
struct_array = 'The spline structure must not be an array of structures.';
four_fields = 'The spline structure must contain 4 fields.';
missing = @(name) sprintf('''%s'': non-existant field.', name);
not_real = @(name) sprintf('Value %s must be a real scalar.', name);
int_range = @(name) sprintf(['Value %s must have an integer part between ' ...
                             '-2147483644 and 2147483647.'], name);

five = good;
five.extra = 1;
both_bad = with('tmin', [0 1]);
both_bad.valdim = int32(1);

% {label, structure, message}
structs = {
  'a double',                 3,                         not_struct
  'a cell',                   {good},                    not_struct
  'a char',                   'tmin',                    not_struct
  '1x2 struct array',         [good good],               struct_array
  'empty struct array',       good([]),                  struct_array
  '0x0 struct array',         struct('tmin', {}),        struct_array
  '1x2 array of 5 fields',    [five five],               struct_array
  'five fields',              five,                      four_fields
  'three fields',             rmfield(good, 'valdim'),   four_fields
  'no fields',                struct(),                  four_fields
  'tmin misnamed',            renamed('tmin', 'tmn'),    missing('tmin')
  'tmax misnamed',            renamed('tmax', 'Tmax'),   missing('tmax')
  'npts misnamed',            renamed('npts', 'npt'),    missing('npts')
  'valdim misnamed',          renamed('valdim', 'dim'),  missing('valdim')
  'tmin 1x2',                 with('tmin', [0 1]),       not_real('tmin')
  'tmin empty',               with('tmin', []),          not_real('tmin')
  'tmin int32',               with('tmin', int32(0)),    not_real('tmin')
  'tmin char',                with('tmin', '0'),         not_real('tmin')
  'tmax single',              with('tmax', single(1)),   not_real('tmax')
  'tmax complex',             with('tmax', complex(1, 0)), not_real('tmax')
  'npts logical',             with('npts', true),        not_real('npts')
  'npts int32',               with('npts', int32(7)),    not_real('npts')
  'npts 1x2',                 with('npts', [7 7]),       not_real('npts')
  'valdim complex',           with('valdim', 1 + 1i),    not_real('valdim')
  'valdim single',            with('valdim', single(1)), not_real('valdim')
  'npts NaN',                 with('npts', NaN),         int_range('npts')
  'npts Inf',                 with('npts', Inf),         int_range('npts')
  'npts -Inf',                with('npts', -Inf),        int_range('npts')
  'npts 2^31',                with('npts', 2^31),        int_range('npts')
  'npts -2147483645',         with('npts', -2147483645), int_range('npts')
  'valdim NaN',               with('valdim', NaN),       int_range('valdim')
  'valdim 2^31',              with('valdim', 2^31),      int_range('valdim')
  'valdim -2147483645.5',     with('valdim', -2147483645.5), int_range('valdim')
  % which report wins
  'tmin and valdim bad',      both_bad,                  not_real('tmin')
  'tmin misnamed, npts bad',  setfield(renamed('tmin', 'x'), 'npts', NaN), missing('tmin')
  'npts out of range, valdim int32', setfield(with('npts', NaN), 'valdim', int32(1)), int_range('npts')
  'five fields, bad values',  setfield(five, 'tmin', 'x'), four_fields
};

modules = {
  'quvo_sample',    @(sp) quvo_sample(sp, zeros(1, 7), 0.5)
  'quvo_basis',     @(sp) quvo_basis(sp, 0.5)
  'quvo_basis_ord', @(sp) quvo_basis_ord(sp, 0.5, 1)
};
for m = 1:rows(modules)
  call = modules{m, 2};
  cases = cell(rows(structs), 4);
  for i = 1:rows(structs)
    cases(i, :) = {structs{i, 1}, 1, @() call(structs{i, 2}), structs{i, 3}};
  end
  check_error_table(modules{m, 1}, cases);
end

% What passes the reader: npts and valdim truncated toward zero, shown by
% the size that quvo_sample then asks of the control points.
size_msg = @(v, n) sprintf('The control points matrix must be of size (%d x %d).', v, n);
% {label, npts, valdim, message}
accepted = {
  'npts 7.9',                 7.9,             1,             size_msg(1, 7)
  'valdim 2.5',               7,               2.5,           size_msg(2, 7)
  'npts -0.5',                -0.5,            1,             size_msg(1, 0)
  'npts -3',                  -3,              1,             size_msg(1, -3)
  'npts 2147483647.9',        2147483647.9,    1,             size_msg(1, 2147483647)
  'npts -2147483644.9',       -2147483644.9,   1,             size_msg(1, -2147483644)
  'valdim -2147483644',       7,               -2147483644,   size_msg(-2147483644, 7)
};
cases = cell(rows(accepted), 4);
for i = 1:rows(accepted)
  sp = spline_struct(0, 1, accepted{i, 2}, accepted{i, 3});
  cases(i, :) = {accepted{i, 1}, 1, @() quvo_sample(sp, 0, 0.5), accepted{i, 4}};
end
check_error_table('quvo_sample', cases);

% The order of the fields inside the structure plays no part.
reordered = struct('valdim', 1, 'npts', 7, 'tmax', 1, 'tmin', 0);
t = [0 0.3 0.75 1];
expect_same(quvo_sample(reordered, 0:6, t), quvo_sample(good, 0:6, t), 'reordered fields, sample');
expect_same(quvo_basis(reordered, t), quvo_basis(good, t), 'reordered fields, basis');
expect_same(quvo_basis_ord(reordered, t, 2), quvo_basis_ord(good, t, 2), 'reordered fields, basis_ord');
