function names = module_list()
  % The names of the modules, in the order of the repository's modules.list
  % (the list quvo_build and the CMake build read).
  root = fileparts(fileparts(fileparts(mfilename('fullpath'))));
  lines = strsplit(fileread(fullfile(root, 'modules.list')), "\n");
  names = {};
  for i = 1:numel(lines)
    words = strsplit(strtrim(lines{i}));
    if !isempty(words{1}) && words{1}(1) != '#'
      names{end+1} = words{1};
    end
  end
end
