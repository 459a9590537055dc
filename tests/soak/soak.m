function status = soak(calls_per_module)
  % Soak of the modules in one Octave process: each module is called
  % about calls_per_module times (default 1e5) with a fixed mix of valid and
  % refused arguments. Passes (status 0) when every refusal ends with its
  % own message, every valid call returns bit for bit what its first call
  % returned, and the resident memory after the calls is within a margin of
  % the resident memory after a warm-up.
  if nargin < 1
    calls_per_module = 1e5;
  end
  % Octave's heap still settles by some 700 kB during the first few
  % thousand rounds, then stays flat to the page. So the whole run may grow
  % by total_margin_kb, its second half only by half_margin_kb: a call that
  % kept as little as 64 bytes (5000 rounds in the second half) fails that.
  total_margin_kb = 2048;
  half_margin_kb = 256;
  warmup_rounds = 1000;

  cases = soak_cases();
  modules = unique(cellfun(@func2str, {cases.fn}, 'UniformOutput', false));
  per_module = zeros(1, numel(modules));
  for c = cases
    k = strcmp(modules, func2str(c.fn));
    per_module(k) = per_module(k) + 1;
  end
  rounds = ceil(calls_per_module / max(per_module));

  % First results, then the warm-up: Octave's caches and the OpenMP
  % runtime's threads settle before the memory is read. The warm-up is the
  % first rounds of the same loop, so that nothing new is run after it.
  reference = cell(1, numel(cases));
  for i = 1:numel(cases)
    reference{i} = run_case(cases(i), []);
  end
  half = warmup_rounds + ceil(rounds / 2);
  for r = 1:warmup_rounds + rounds
    if r == warmup_rounds + 1
      rss_start = resident_kb();
      tic;
    elseif r == half + 1
      rss_half = resident_kb();
    end
    for i = 1:numel(cases)
      run_case(cases(i), reference{i});
    end
  end
  seconds = toc;
  rss_end = resident_kb();

  total = rounds * numel(cases);
  refused = rounds * sum(!cellfun(@isempty, {cases.message}));
  printf('soak: %d calls in %.1f s (%d valid, %d refused), after %d warm-up rounds\n', ...
         total, seconds, total - refused, refused, warmup_rounds);
  for k = 1:numel(modules)
    printf('soak:   %-18s %7d calls\n', modules{k}, rounds * per_module(k));
  end
  growth = rss_end - rss_start;
  half_growth = rss_end - rss_half;
  printf('soak: VmRSS %d kB after warm-up, %d kB half-way, %d kB at the end\n', ...
         rss_start, rss_half, rss_end);
  printf('soak: growth %+d kB in all (limit %d kB), %+d kB in the second half (limit %d kB)\n', ...
         growth, total_margin_kb, half_growth, half_margin_kb);
  if growth > total_margin_kb || half_growth > half_margin_kb
    fprintf(stderr, 'soak FAILED: resident memory grew\n');
    status = 1;
  else
    printf('soak: results identical to the first calls, every refusal as expected\n');
    status = 0;
  end
end

function kb = resident_kb()
  tok = regexp(fileread('/proc/self/status'), 'VmRSS:\s*(\d+)', 'tokens', 'once');
  kb = str2double(tok{1});
end

% Calls one case. A valid case's outputs must be bit for bit those of its
% first call (ref); without ref they are returned to become it.
function out = run_case(c, ref)
  out = cell(1, c.nout);
  try
    if c.nout == 0
      c.fn(c.args{:});
    else
      [out{:}] = c.fn(c.args{:});
    end
  catch err
    if isempty(c.message)
      error('soak: %s: valid call failed: %s', c.label, err.message);
    end
    if !strcmp(err.message, c.message)
      error('soak: %s: expected "%s"\n      got "%s"', c.label, c.message, err.message);
    end
    out = [];
    return;
  end
  if !isempty(c.message)
    error('soak: %s: expected "%s" but the call succeeded', c.label, c.message);
  end
  if !isempty(ref)
    for k = 1:c.nout
      if !same_bits(out{k}, ref{k})
        error('soak: %s: output %d differs from the first call', c.label, k);
      end
    end
  end
end

% Same class, size and storage, and the same bits in every element
% (sparse matrices: the same stored entries). Built-ins only: isequal is
% m-code and would cost more than the calls under test.
function same = same_bits(x, r)
  same = strcmp(class(x), class(r)) && issparse(x) == issparse(r) && ...
         ndims(x) == ndims(r) && all(size(x) == size(r));
  if !same
    return;
  end
  if issparse(x)
    [i, j, v] = find(x);
    [ri, rj, rv] = find(r);
    same = numel(v) == numel(rv) && all(i == ri) && all(j == rj) && ...
           all(typecast(v, 'uint64') == typecast(rv, 'uint64'));
  elseif isa(x, 'double')
    same = all(typecast(x(:), 'uint64') == typecast(r(:), 'uint64'));
  elseif isa(x, 'single')
    same = all(typecast(x(:), 'uint32') == typecast(r(:), 'uint32'));
  else
    same = all(x(:) == r(:));
  end
end

function cases = soak_cases()
  sp1 = struct('tmin', 0, 'tmax', 1, 'npts', 7, 'valdim', 1);
  sp2 = struct('tmin', -1, 'tmax', 2, 'npts', 12, 'valdim', 2);
  sp3 = struct('tmin', 0, 'tmax', 10, 'npts', 40, 'valdim', 3);
  % Full matrices only: Octave 7 loses about 80 bytes per call when a MEX
  % function asks for the shape of a range (such as 0:6) before its data,
  % which would hide what the modules themselves keep.
  C1 = [0 1 2 3 4 5 6];
  C2 = [sin(1:12); cos(1:12)];
  C3 = reshape(mod((1:120) * 7, 13) - 6, 3, 40);
  t20 = linspace(0, 1, 20);
  t500 = linspace(0, 10, 500);
  t2x50 = reshape(linspace(-1, 2, 100), 2, 50);
  t_out = [-0.5, 0, 0.5, 1, 1.5, NaN, Inf, -Inf];
  t_domain = [linspace(0, 1, 4999), 1.25];   % the last site refused
  t_nan = [linspace(0, 1, 2999), NaN];
  t1000 = linspace(-0.25, 1.25, 1000);
  t234 = reshape(linspace(0, 1, 24), 2, 3, 4);

  g2 = struct('tmin', [0 -1], 'tmax', [1 2], 'npts', [6 7], 'valdim', 2);
  g3 = struct('tmin', [0 0 0], 'tmax', [1 1 1], 'npts', [5 6 4], 'valdim', 3);
  G2 = reshape(sin(1:84), 2, 6, 7);
  G3 = reshape(cos(1:360), 3, 5, 6, 4);
  X2 = [linspace(0, 1, 20); linspace(-1, 2, 20)];
  X3 = [linspace(0, 1, 60); linspace(1, 0, 60); mod(linspace(0, 3, 60), 1)];
  X2_out = [X2, [1.5; 0]];
  ax = {linspace(0, 1, 8), linspace(-1, 2, 5)};
  R3 = reshape(sin(1:180), 3, 60);
  gs = @(m) ['quvo_grid_sample: ' m];
  gg = @(m) ['quvo_grid_gradient: ' m];
  gb = @(m) ['quvo_grid_basis: ' m];
  ga = @(m) ['quvo_grid_adjoint: ' m];
  gf = @(m) ['quvo_grid_fit_engine: ' m];
  Y3 = R3;
  w60 = 0.5 + mod(1:60, 3);
  s = @(m) ['quvo_sample: ' m];
  b = @(m) ['quvo_basis: ' m];
  o = @(m) ['quvo_basis_ord: ' m];
  l = @(m) ['quvo_localize: ' m];
  e = @(m) ['quvo_interp_engine: ' m];
  y40 = sin(linspace(0, 3, 40));
  y2x30 = [cos(linspace(0, 2*pi, 30)); sin(linspace(0, 2*pi, 30))];
  y2x30(:, end) = y2x30(:, 1);
  img = reshape(mod((1:600) * 7, 11), 20, 30);

  % {label, function, outputs, arguments, message ('' for a valid call)}
  table = {
    'sample values',            @quvo_sample,    1, {sp1, C1, t20},          ''
    'sample matrix, order 1',   @quvo_sample,    1, {sp3, C3, t500, 1},      ''
    'sample per component',     @quvo_sample,    2, {sp2, C2, t2x50, 2},     ''
    'sample outside the domain',@quvo_sample,    1, {sp1, C1, t_out},        ''
    'sample two inputs',        @quvo_sample,    1, {sp1, C1},               s('Three or four input arguments required.')
    'sample ctrlpts size',      @quvo_sample,    1, {sp3, C2, t20},          s('The control points matrix must be of size (3 x 40).')
    'sample order 4',           @quvo_sample,    1, {sp1, C1, t20, 4},       s('The derivative order must be 0, 1, 2 or 3.')
    'sample output count',      @quvo_sample,    2, {sp3, C3, t20},          s('The number of output arguments must be equal to 1 or to the dimension of the B-spline.')
    'sample no output',         @quvo_sample,    0, {sp1, C1, t20},          s('At least one output argument is required.')
    'sample sparse t',          @quvo_sample,    1, {sp1, C1, sparse(t20)},  s('Value t must not be sparse.')
    'basis matrix',             @quvo_basis,     1, {sp1, t20},              ''
    'basis empty t',            @quvo_basis,     1, {sp3, zeros(0, 3)},      ''
    'basis large',              @quvo_basis,     1, {sp3, t500},             ''
    'basis domain refusal',     @quvo_basis,     1, {sp1, t_domain},         b('A colocation site was outside of the spline definition domain.')
    'basis negative npts',      @quvo_basis,     1, {setfield(sp1, 'npts', -2), t20}, b('Value npts must not be negative.')
    'basis two outputs',        @quvo_basis,     2, {sp1, t20},              b('One output argument is required.')
    'basis complex t',          @quvo_basis,     1, {sp1, t20 + 1i},         b('Value t must be a real scalar.')
    'basis missing field',      @quvo_basis,     1, {rmfield(sp1, 'valdim'), t20}, b('The spline structure must contain 4 fields.')
    'basis_ord order 2',        @quvo_basis_ord, 1, {sp2, t2x50, 2},         ''
    'basis_ord order 3',        @quvo_basis_ord, 1, {sp3, t500, 3},          ''
    'basis_ord order 0',        @quvo_basis_ord, 1, {sp1, t20, -0.5},        ''
    'basis_ord NaN order',      @quvo_basis_ord, 1, {sp1, t20, NaN},         o('The derivative order must be 0, 1, 2 or 3.')
    'basis_ord NaN site',       @quvo_basis_ord, 1, {sp1, t_nan, 1},         o('A colocation site was outside of the spline definition domain.')
    'basis_ord two inputs',     @quvo_basis_ord, 1, {sp1, t20},              o('Three input arguments are required.')
    'basis_ord 1x2 order',      @quvo_basis_ord, 1, {sp1, t20, [1 2]},       o('Value dt must be a real scalar.')
    'basis_ord npts NaN',       @quvo_basis_ord, 1, {setfield(sp1, 'npts', NaN), t20, 1}, o('Value npts must have an integer part between -2147483644 and 2147483647.')
    'localize two outputs',     @quvo_localize,  2, {0, 1, 7, t1000},        ''
    'localize one output',      @quvo_localize,  1, {0, 1, 7, t234},         ''
    'localize outside',         @quvo_localize,  2, {0, 1, 5, t_out},        ''
    'localize npts 3',          @quvo_localize,  2, {0, 1, 3, t20},          ''
    'localize int32 npts',      @quvo_localize,  1, {0, 1, int32(7), t20},   l('Value npts must be a real scalar.')
    'localize three outputs',   @quvo_localize,  3, {0, 1, 7, t20},          l('One or two outputs required.')
    'localize sparse t',        @quvo_localize,  2, {0, 1, 7, sparse(t20)},  l('Value t must not be sparse.')
    'localize npts 2^31',       @quvo_localize,  1, {0, 1, 2^31, t20},       l('Value npts must have an integer part between -2147483644 and 2147483647.')
    'interp not-a-knot',        @quvo_interp_engine, 1, {0, 1, y40, [1 40], 0, []}, ''
    'interp periodic, status',  @quvo_interp_engine, 2, {0, 2*pi, y2x30, [2 30], 2, []}, ''
    'interp clamped slopes',    @quvo_interp_engine, 1, {0, 1, y40, [1 40], 3, [1 -1]}, ''
    'interp image',             @quvo_interp_engine, 1, {[0 0], [1 1], img, [1 20 30], [1 3], []}, ''
    'interp not periodic',      @quvo_interp_engine, 1, {0, 1, y40, [1 40], 2, []}, e('The first and last samples along a periodic axis must agree.')
    'interp sample count',      @quvo_interp_engine, 1, {0, 1, y40, [1 41], 0, []}, e('Value y must hold prod(shape) samples.')
    'grid sample scattered',    @quvo_grid_sample, 1, {g2, G2, X2_out},      ''
    'grid sample grid form',    @quvo_grid_sample, 2, {g2, G2, ax, [1 0]},   ''
    'grid sample single',       @quvo_grid_sample, 1, {g3, single(G3), single(X3)}, ''
    'grid sample ctrlpts size', @quvo_grid_sample, 1, {g3, G2, X3},          gs('The control points must be an array of size 3 x 5 x 6 x 4.')
    'grid sample axis cell',    @quvo_grid_sample, 1, {g2, G2, {0.5, 'a'}},  gs('Axis 2 of the grid must be a real vector.')
    'grid sample dt 4',         @quvo_grid_sample, 1, {g2, G2, X2, [4 0]},   gs('The derivative order must be 0, 1, 2 or 3.')
    'grid gradient with det',   @quvo_grid_gradient, 2, {g3, G3, X3},        ''
    'grid gradient grid form',  @quvo_grid_gradient, 2, {g2, G2, ax},        ''
    'grid gradient det 3 x 2',  @quvo_grid_gradient, 2, {setfield(g2, 'valdim', 3), zeros(3, 6, 7), X2}, gg('The determinant of I + J needs valdim equal to the number of dimensions (2).')
    'grid basis',               @quvo_grid_basis, 1, {g3, X3},               ''
    'grid basis outside',       @quvo_grid_basis, 1, {g2, X2_out},           gb('A colocation site was outside of the spline definition domain.')
    'grid basis tmin a column', @quvo_grid_basis, 1, {setfield(g2, 'tmin', [0; -1]), X2}, gb('Value tmin must be a real row of 1 to 4 numbers.')
    'grid adjoint',             @quvo_grid_adjoint, 1, {g3, X3, R3},         ''
    'grid adjoint single',      @quvo_grid_adjoint, 1, {g3, X3, single(R3)}, ''
    'grid adjoint outside',     @quvo_grid_adjoint, 1, {g2, X2_out, zeros(2, 21)}, ga('A point was outside of the spline definition domain.')
    'grid adjoint R size',      @quvo_grid_adjoint, 1, {g3, X3, R3(:, 1:10)}, ga('The residuals matrix must be of size (3 x 60).')
    'grid fit normal equations', @quvo_grid_fit_engine, 3, {g3, X3, Y3, w60},  ''
    'grid fit with energy',     @quvo_grid_fit_engine, 4, {g2, X2, zeros(2, 20), []}, ''
    'grid fit outside',         @quvo_grid_fit_engine, 2, {g2, X2_out, zeros(2, 21), []}, gf('A point was outside of the spline definition domain.')
    'grid fit samples size',    @quvo_grid_fit_engine, 2, {g3, X3, Y3(:, 1:10), []}, gf('The samples must be a full real double matrix of size (3 x 60).')
  };
  cases = cell2struct(table, {'label', 'fn', 'nout', 'args', 'message'}, 2)';
end
