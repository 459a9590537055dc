function check_error_table(module, cases)
  % cases: one row per call, {label, nout, fn, message}. Every row is run;
  % the mismatches are reported together.
  failures = {};
  for i = 1:rows(cases)
    [label, nout, fn, message] = cases{i, :};
    try
      expect_error(fn, module, message, nout);
    catch err
      failures{end+1} = sprintf('%s: %s', label, err.message);
    end
  end
  if !isempty(failures)
    error('%s: %d of %d error cases failed:\n%s', module, numel(failures), rows(cases), ...
          strjoin(failures, "\n"));
  end
end
