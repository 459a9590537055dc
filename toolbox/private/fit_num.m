function s = fit_num(x)
% FIT_NUM  The shortest decimal form that reads back as x, so that distinct
% numbers print distinctly in messages.
for p = 1:17
    s = sprintf('%.*g', p, x);
    if str2double(s) == x
        return;
    end
end
end
