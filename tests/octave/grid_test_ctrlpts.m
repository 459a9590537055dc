function c = grid_test_ctrlpts(sp)
  % The control points of the SciPy reference cases (make_grid_reference.py):
  % (mod(7919 k, 1009) - 504) / 128 for the column-major index k, exact in
  % both languages.
  dims = [sp.valdim, sp.npts];
  k = reshape(0:prod(dims) - 1, [dims 1]);
  c = (mod(k * 7919, 1009) - 504) / 128;
end
