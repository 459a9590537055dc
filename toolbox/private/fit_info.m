function info = fit_info(res, f)
% FIT_INFO  The info structure of a fit from the engine's info row RES
% (slots and codes of F = fit_facts()).
if res(f.info_method) == f.method_givens
    method = 'banded QR (Givens rotations)';
else
    method = sprintf('method %d', res(f.info_method));
end
info = struct('lambda', res(f.info_lambda), 'edf', res(f.info_edf), 'gcv', res(f.info_gcv), ...
              'wrms', res(f.info_wrms), 'condest', res(f.info_condest), 'method', method);
end
