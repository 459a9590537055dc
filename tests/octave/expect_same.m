function expect_same(actual, expected, label)
  % Bit-for-bit equality: same class, size and sparsity; doubles compared
  % by their bits, so +0 and -0 differ; any NaN matches any NaN. Sparse
  % matrices also compare their stored entries, explicit zeros included.
  where = '';
  if !strcmp(class(actual), class(expected))
    where = sprintf('class %s, expected %s', class(actual), class(expected));
  elseif !isequal(size(actual), size(expected))
    where = sprintf('size %s, expected %s', mat2str(size(actual)), mat2str(size(expected)));
  elseif issparse(actual) != issparse(expected)
    where = sprintf('issparse %d, expected %d', issparse(actual), issparse(expected));
  elseif issparse(actual)
    [ia, ja, va] = find(actual);
    [ie, je, ve] = find(expected);
    if nnz(actual) != nnz(expected) || nzmax(actual) != nzmax(expected) ...
       || !isequal(ia, ie) || !isequal(ja, je)
      where = 'sparsity pattern';
    elseif !same_bits(va, ve)
      where = 'stored values';
    end
  elseif !same_bits(actual, expected)
    bad = find(!(bits(actual) == bits(expected) | (isnan(actual) & isnan(expected))), 1);
    where = sprintf('element %d is %.17g, expected %.17g', bad, actual(bad), expected(bad));
  end
  if !isempty(where)
    error('%s: %s', label, where);
  end
end

function ok = same_bits(a, b)
  if isinteger(a)
    ok = isequal(a, b);
  else
    ok = all((bits(a)(:) == bits(b)(:)) | (isnan(a(:)) & isnan(b(:))));
  end
end

function b = bits(x)
  if isinteger(x)
    b = x;
  else
    b = reshape(typecast(double(x(:)), 'uint64'), size(x));
  end
end
