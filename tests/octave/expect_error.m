function expect_error(fn, module, message, nout)
  % Calls fn() with nout outputs (default 1) and requires it to fail with
  % exactly "module: message".
  if nargin < 4
    nout = 1;
  end
  out = cell(1, nout);
  try
    if nout == 0
      fn();
    else
      [out{:}] = fn();
    end
  catch err
    prefix = [module ': '];
    got = err.message;
    if !strncmp(got, prefix, numel(prefix)) || !strcmp(got(numel(prefix)+1:end), message)
      error('expected "%s%s"\n       got "%s"', prefix, message, got);
    end
    return;
  end
  error('expected "%s: %s"\n       but the call succeeded', module, message);
end
