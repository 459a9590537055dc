function status = run_octave_test(name)
  % Runs one test file (script or function without arguments) in the base
  % workspace and turns its outcome into an exit status: 0 passed, 1 failed,
  % 77 skipped (an error with the identifier quvo:test:skip, whose message
  % says why; CTest reports the test as skipped).
  try
    evalin('base', [name ';']);
    printf('%s passed\n', name);
    status = 0;
  catch err
    if strcmp(err.identifier, 'quvo:test:skip')
      printf('%s skipped: %s\n', name, err.message);
      status = 77;
      return;
    end
    fprintf(stderr, '%s FAILED:\n%s\n', name, err.message);
    for frame = err.stack(:)'
      fprintf(stderr, '  in %s at line %d\n', frame.name, frame.line);
    end
    status = 1;
  end
end
