function facts = fit_facts()
% FIT_FACTS  The fitting engine's status codes, info layout and bounds.
%
%   FACTS = FIT_FACTS() is a structure of the numbers the engines and the
%   fitting m-files agree on (fit/fit_codes.h), as quvo_fit_engine gives
%   them when called without inputs: status_* codes, info_* slots of the
%   info row (1-based), condition_bound, exact_trace_columns. Asked once
%   per session.
persistent cached
if isempty(cached)
    [names, values] = quvo_fit_engine();
    cached = cell2struct(num2cell(values), strsplit(char(names), ' '), 2);
end
facts = cached;
end
