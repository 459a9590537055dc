function fit_check_state(S, caller, which)
% FIT_CHECK_STATE  Stops with quvo:fit:badState unless S looks like a state
% of quvo_fit_reduce: a 1 x 1 structure with its fields. WHICH names S in
% the message. The stage engine checks the rest (sizes and values).
fields = {'tmin', 'tmax', 'npts', 'valdim', 'periodic', 'wmax', 'shift', 'count', 'wsum', ...
          'rss', 'triangles', 'rhs'};
if ~(isstruct(S) && isscalar(S))
    error('quvo:fit:badState', ...
          '%s: %s is not a state: give the structure quvo_fit_reduce or quvo_fit_merge returns.', ...
          caller, which);
end
missing = fields(~isfield(S, fields));
if ~isempty(missing)
    error('quvo:fit:badState', '%s: %s is not a state of quvo_fit_reduce: it has no field %s.', ...
          caller, which, strjoin(missing, ', '));
end
end
