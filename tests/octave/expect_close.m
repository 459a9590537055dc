function expect_close(actual, expected, tol, label)
  % Same size, NaN in the same places, and elsewhere within tol, relative
  % to the largest magnitude expected (at least 1).
  if !isequal(size(actual), size(expected))
    error('%s: size %s, expected %s', label, mat2str(size(actual)), mat2str(size(expected)));
  end
  if !isequal(isnan(actual), isnan(expected))
    error('%s: NaN in different places', label);
  end
  ok = !isnan(expected);
  scale = max([1; abs(expected(ok)(:))]);
  err = max([0; abs(actual(ok)(:) - expected(ok)(:))]);
  if err > tol * scale
    error('%s: off by %g (allowed %g)', label, err, tol * scale);
  end
end
