function status = run_octave_test(name)
  % Runs one test file (script or function without arguments) in the base
  % workspace and turns its outcome into an exit status: 0 passed, 1 failed.
  try
    evalin('base', [name ';']);
    printf('%s passed\n', name);
    status = 0;
  catch err
    fprintf(stderr, '%s FAILED:\n%s\n', name, err.message);
    for frame = err.stack(:)'
      fprintf(stderr, '  in %s at line %d\n', frame.name, frame.line);
    end
    status = 1;
  end
end
