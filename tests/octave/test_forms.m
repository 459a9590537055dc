function test_forms()
  % The native functions (build/toolbox) and the MEX files (build/mex) are
  % one module source in two hosts: on a table of calls of all four
  % modules they give the same outputs bit for bit (class, shape, sparse
  % capacity included) and the same errors (message and identifier), and
  % `help` gives the same text.
  build = fileparts(fileparts(which('quvo_sample')));
  forms = {'native', fullfile(build, 'toolbox'), '.oct'
           'mex',    fullfile(build, 'mex'),     '.mex'};
  modules = {'quvo_sample', 'quvo_basis', 'quvo_basis_ord', 'quvo_localize', ...
             'quvo_grid_sample', 'quvo_grid_gradient', 'quvo_grid_basis', 'quvo_grid_adjoint'};
  saved_path = path();
  cleanup = onCleanup(@() restore(saved_path, modules));

  cases = form_cases();
  results = cell(rows(forms), rows(cases));
  help_texts = cell(rows(forms), numel(modules));
  for f = 1:rows(forms)
    path(saved_path);
    clear(modules{:});
    addpath(forms{f, 2});
    for m = 1:numel(modules)
      [~, ~, ext] = fileparts(which(modules{m}));
      assert(strcmp(ext, forms{f, 3}), '%s form: %s resolves to %s', forms{f, 1}, ...
             modules{m}, which(modules{m}));
      help_texts{f, m} = get_help_text(modules{m});
    end
    for i = 1:rows(cases)
      results{f, i} = run_case(cases(i, :));
    end
  end

  failures = {};
  for m = 1:numel(modules)
    if !strcmp(help_texts{1, m}, help_texts{2, m})
      failures{end+1} = sprintf('help %s differs', modules{m});
    end
  end
  for i = 1:rows(cases)
    native = results{1, i};
    mex = results{2, i};
    label = cases{i, 1};
    if native.failed != mex.failed
      failures{end+1} = sprintf('%s: native %s, MEX %s', label, outcome(native), outcome(mex));
    elseif native.failed
      if !strcmp(native.message, mex.message) || !strcmp(native.identifier, mex.identifier)
        failures{end+1} = sprintf('%s: native error "%s" [%s], MEX "%s" [%s]', label, ...
                                  native.message, native.identifier, mex.message, mex.identifier);
      end
    else
      for k = 1:numel(mex.outputs)
        try
          expect_same(native.outputs{k}, mex.outputs{k}, sprintf('%s, output %d', label, k));
        catch err
          failures{end+1} = err.message;
        end
      end
    end
  end
  if !isempty(failures)
    error('%d differences between the native and the MEX form:\n%s', numel(failures), ...
          strjoin(failures, "\n"));
  end
  printf('test_forms: %d calls, same in both forms\n', rows(cases));
end

function cases = form_cases()
  rand('state', 3);
  sp1 = spline_struct(0, 1, 7, 1);
  sp3 = spline_struct(-1, 2, 9, 3);
  C1 = 0:6;
  C3 = sin((1:3)' * (1:9));
  % Inside, on the ends, just outside, far outside, not a number, -0.
  t = [-1.5, -1, -0.3, 0, 0.5, 1.999, 2, 2.5, NaN, Inf, -Inf, -0];
  inside = -1 + 3 * rand(1, 300);
  big = -1 + 3 * rand(1, 20000);        % several chunks of the parallel loops
  row_struct = repmat(sp1, 1, 1);       % a 1x1 struct array, not a scalar struct
  row_struct(1).tmin = 0;
  extra = setfield(sp1, 'extra', 1);
  missing = rmfield(sp1, 'valdim');
  missing.other = 1;
  ranged = struct('tmin', 0:0, 'tmax', 1:1, 'npts', 7:7, 'valdim', 1:1);
  g2 = struct('tmin', [0 -1], 'tmax', [1 2], 'npts', [6 7], 'valdim', 2);
  g3 = struct('tmin', [0 0 0], 'tmax', [1 1 1], 'npts', [5 6 4], 'valdim', 3);
  G2 = sin(reshape(1:84, 2, 6, 7));
  G3 = cos(reshape(1:360, 3, 5, 6, 4));
  X2 = [0 1 0.3 -0.1 0.5 NaN; -1 2 0.7 0 3 0];
  X3 = rand(3, 6000);             % several chunks of the parallel loops
  R3 = rand(3, 6000) - 0.5;
  ax = {[0 0.25 1 1.5], -1:0.5:2};

  % {label, nout, function, arguments}
  cases = {
    % quvo_sample: outputs
    'sample scalar spline',             1, 'quvo_sample', {sp1, C1, linspace(0, 1, 11)}
    'sample scalar, sites a range',     1, 'quvo_sample', {sp1, C1, 0:0.1:1}
    'sample ctrlpts a range',           1, 'quvo_sample', {sp1, 0:6, [0.25 0.5]}
    'sample fields ranges',             1, 'quvo_sample', {ranged, C1, 0.3}
    'sample sites diagonal matrix',     1, 'quvo_sample', {sp1, C1, 0.5 * eye(3)}
    'sample sites 2x3x4',               1, 'quvo_sample', {sp1, C1, rand(2, 3, 4)}
    'sample sites 2x3x1',               1, 'quvo_sample', {sp1, C1, rand(2, 3, 1)}
    'sample matrix, edge sites',        1, 'quvo_sample', {sp3, C3, t}
    'sample matrix, many sites',        1, 'quvo_sample', {sp3, C3, big}
    'sample components, dt 1',          3, 'quvo_sample', {sp3, C3, reshape(t, 3, 4), 1}
    'sample components, dt 2.9',        3, 'quvo_sample', {sp3, C3, inside, 2.9}
    'sample components, many sites',    3, 'quvo_sample', {sp3, C3, big, 3}
    'sample one site, dt -0.5',         1, 'quvo_sample', {sp3, C3, 0.5, -0.5}
    'sample empty 0x3',                 1, 'quvo_sample', {sp3, C3, zeros(0, 3)}
    'sample empty components',          3, 'quvo_sample', {sp3, C3, zeros(2, 0)}
    'sample empty scalar',              1, 'quvo_sample', {sp1, C1, []}
    'sample empty 2x3x0',               1, 'quvo_sample', {sp1, C1, zeros(2, 3, 0)}
    'sample empty 2x0x1x0 components',  3, 'quvo_sample', {sp3, C3, zeros(2, 0, 1, 0)}
    'sample struct array 1x1',          1, 'quvo_sample', {row_struct, C1, 0.5}
    'sample dt sparse 1x1',             1, 'quvo_sample', {sp1, C1, 0.5, sparse(1)}
    'sample tmax Inf',                  1, 'quvo_sample', {setfield(sp1, 'tmax', Inf), C1, t}
    'sample width overflows',           3, 'quvo_sample', {spline_struct(-1e308, 1e308, 9, 3), C3, t}
    % quvo_sample: errors
    'sample no inputs',                 1, 'quvo_sample', {}
    'sample no output',                 0, 'quvo_sample', {sp1, C1, 0.5}
    'sample two of three outputs',      2, 'quvo_sample', {sp3, C3, 0.5}
    'sample not a structure',           1, 'quvo_sample', {3, C1, 0.5}
    'sample structure array 1x2',       1, 'quvo_sample', {[sp1 sp1], C1, 0.5}
    'sample five fields',               1, 'quvo_sample', {extra, C1, 0.5}
    'sample missing field',             1, 'quvo_sample', {missing, C1, 0.5}
    'sample npts int32',                1, 'quvo_sample', {setfield(sp1, 'npts', int32(7)), C1, 0.5}
    'sample npts out of range',         1, 'quvo_sample', {setfield(sp1, 'npts', 2^31), C1, 0.5}
    'sample npts NaN',                  1, 'quvo_sample', {setfield(sp1, 'npts', NaN), C1, 0.5}
    'sample tmin complex',              1, 'quvo_sample', {setfield(sp1, 'tmin', 1i), C1, 0.5}
    'sample ctrlpts wrong size',        1, 'quvo_sample', {sp3, C1, 0.5}
    'sample ctrlpts sparse',            1, 'quvo_sample', {sp1, sparse(C1), 0.5}
    'sample ctrlpts single',            1, 'quvo_sample', {sp1, single(C1), 0.5}
    'sample sites complex',             1, 'quvo_sample', {sp1, C1, [0.5 1i]}
    'sample sites sparse',              1, 'quvo_sample', {sp1, C1, sparse([0 0.5])}
    'sample sites logical',             1, 'quvo_sample', {sp1, C1, true}
    'sample sites char',                1, 'quvo_sample', {sp1, C1, 'a'}
    'sample sites cell',                1, 'quvo_sample', {sp1, C1, {0.5}}
    'sample dt 4',                      1, 'quvo_sample', {sp1, C1, 0.5, 4}
    'sample dt NaN',                    1, 'quvo_sample', {sp1, C1, 0.5, NaN}
    'sample dt a vector',               1, 'quvo_sample', {sp1, C1, 0.5, [1 2]}
    % quvo_basis
    'basis edge sites inside',          1, 'quvo_basis', {sp3, [-1, -0.3, 0, 0.5, 1.999, 2, -0]}
    'basis many sites',                 1, 'quvo_basis', {sp3, big}
    'basis sites a range',              1, 'quvo_basis', {sp1, 0:0.125:1}
    'basis sites 2x2x2',                1, 'quvo_basis', {sp1, reshape(0:1/7:1, 2, 2, 2)}
    'basis no sites',                   1, 'quvo_basis', {sp1, []}
    'basis npts 0, no sites',           1, 'quvo_basis', {spline_struct(0, 1, 0, 1), zeros(1, 0)}
    'basis site outside',               1, 'quvo_basis', {sp1, [0.5 1.5]}
    'basis site NaN',                   1, 'quvo_basis', {sp1, [0.5 NaN]}
    'basis npts negative',              1, 'quvo_basis', {spline_struct(0, 1, -2, 1), 0.5}
    'basis tmin above tmax',            1, 'quvo_basis', {spline_struct(1, 0, 7, 1), 0.5}
    'basis tmax Inf, no sites',         1, 'quvo_basis', {spline_struct(0, Inf, 7, 1), []}
    'basis two outputs',                2, 'quvo_basis', {sp1, 0.5}
    'basis three inputs',               1, 'quvo_basis', {sp1, 0.5, 1}
    'basis sites single',               1, 'quvo_basis', {sp1, single(0.5)}
    'basis sites sparse',               1, 'quvo_basis', {sp1, sparse(0.5)}
    % quvo_basis_ord
    'basis_ord dt 0',                   1, 'quvo_basis_ord', {sp3, inside, 0}
    'basis_ord dt 1',                   1, 'quvo_basis_ord', {sp3, inside, 1}
    'basis_ord dt 2',                   1, 'quvo_basis_ord', {sp3, inside, 2}
    'basis_ord dt 3.5',                 1, 'quvo_basis_ord', {sp3, big, 3.5}
    'basis_ord no sites',               1, 'quvo_basis_ord', {sp3, zeros(3, 0), 1}
    'basis_ord dt 4',                   1, 'quvo_basis_ord', {sp3, inside, 4}
    'basis_ord dt int32',               1, 'quvo_basis_ord', {sp3, inside, int32(1)}
    'basis_ord site outside',           1, 'quvo_basis_ord', {sp3, [0 3], 2}
    'basis_ord two inputs',             1, 'quvo_basis_ord', {sp3, inside}
    % the grid modules
    'grid sample matrix',               1, 'quvo_grid_sample', {g2, G2, X2}
    'grid sample components, dt',       2, 'quvo_grid_sample', {g2, G2, X2, [1 2]}
    'grid sample grid form',            1, 'quvo_grid_sample', {g2, G2, ax}
    'grid sample grid, components',     2, 'quvo_grid_sample', {g2, G2, ax, [0 1]}
    'grid sample single',               1, 'quvo_grid_sample', {g2, single(G2), single(X2)}
    'grid sample 3-D, many points',     1, 'quvo_grid_sample', {g3, G3, X3}
    'grid sample no points',            2, 'quvo_grid_sample', {g2, G2, []}
    'grid sample axis a range',         1, 'quvo_grid_sample', {g2, G2, {0:0.2:1, 0.5}}
    'grid sample cell of one',          1, 'quvo_grid_sample', {g2, G2, {0.5}}
    'grid sample bad ctrlpts',          1, 'quvo_grid_sample', {g2, G2(:, :, 1:6), X2}
    'grid sample dt 4',                 1, 'quvo_grid_sample', {g2, G2, X2, [0 4]}
    'grid sample tmin a column',        1, 'quvo_grid_sample', {setfield(g2, 'tmin', [0; -1]), G2, X2}
    'grid gradient',                    2, 'quvo_grid_gradient', {g3, G3, X3}
    'grid gradient grid form',          2, 'quvo_grid_gradient', {setfield(g2, 'valdim', 2), G2, ax}
    'grid gradient single grid',        2, 'quvo_grid_gradient', {g2, single(G2), ax}
    'grid gradient det of 3 x 2',       2, 'quvo_grid_gradient', {setfield(g2, 'valdim', 3), rand(3, 6, 7), X2}
    'grid basis',                       1, 'quvo_grid_basis', {g3, X3}
    'grid basis no points',             1, 'quvo_grid_basis', {g2, zeros(2, 0)}
    'grid basis outside',               1, 'quvo_grid_basis', {g2, X2}
    'grid basis points a cell',         1, 'quvo_grid_basis', {g2, ax}
    'grid adjoint',                     1, 'quvo_grid_adjoint', {g3, X3, R3}
    'grid adjoint single',              1, 'quvo_grid_adjoint', {g3, single(X3), single(R3)}
    'grid adjoint outside',             1, 'quvo_grid_adjoint', {g2, X2, rand(2, 6)}
    'grid adjoint R wrong size',        1, 'quvo_grid_adjoint', {g3, X3, R3(:, 1:10)}
    'basis_ord tmin NaN',               1, 'quvo_basis_ord', {spline_struct(NaN, 1, 7, 1), inside, 1}
    % quvo_localize
    'localize one output',              1, 'quvo_localize', {-1, 2, 9, t}
    'localize two outputs',             2, 'quvo_localize', {-1, 2, 9, t}
    'localize many sites',              2, 'quvo_localize', {-1, 2, 9, big}
    'localize sites 2x3x2',             2, 'quvo_localize', {0, 1, 7, rand(2, 3, 2)}
    'localize sites a range',           2, 'quvo_localize', {0, 1, 7, -0.5:0.25:1.5}
    'localize no sites',                2, 'quvo_localize', {0, 1, 7, zeros(0, 2)}
    'localize no sites, 2x0x1x0',       2, 'quvo_localize', {0, 1, 5, zeros(2, 0, 1, 0)}
    'localize no sites, 1x2x1x1x0',     1, 'quvo_localize', {0, 1, 5, zeros(1, 2, 1, 1, 0)}
    'localize npts truncated',          2, 'quvo_localize', {0, 1, 7.9, [0.1 0.9]}
    'localize npts 3',                  2, 'quvo_localize', {0, 1, 3, [0.1 0.9]}
    'localize tmin above tmax',         2, 'quvo_localize', {1, 0, 7, [0.1 0.9]}
    'localize three inputs',            1, 'quvo_localize', {0, 1, 7}
    'localize no output',               0, 'quvo_localize', {0, 1, 7, 0.5}
    'localize three outputs',           3, 'quvo_localize', {0, 1, 7, 0.5}
    'localize tmin a vector',           1, 'quvo_localize', {[0 1], 1, 7, 0.5}
    'localize tmax complex',            1, 'quvo_localize', {0, 1i, 7, 0.5}
    'localize npts Inf',                1, 'quvo_localize', {0, 1, Inf, 0.5}
    'localize sites sparse',            1, 'quvo_localize', {0, 1, 7, sparse(0.5)}
    'localize sites int32',             1, 'quvo_localize', {0, 1, 7, int32(1)}
  };
end

function r = run_case(c)
  [~, nout, name, args] = c{:};
  r = struct('failed', false, 'message', '', 'identifier', '', 'outputs', {{}});
  try
    if nout == 0
      feval(name, args{:});
    else
      outputs = cell(1, nout);
      [outputs{:}] = feval(name, args{:});
      r.outputs = outputs;
    end
  catch err
    r.failed = true;
    r.message = err.message;
    r.identifier = err.identifier;
  end
end

function s = outcome(r)
  if r.failed
    s = sprintf('error "%s"', r.message);
  else
    s = sprintf('%d outputs', numel(r.outputs));
  end
end

function restore(saved_path, modules)
  path(saved_path);
  clear(modules{:});
end
