function form = module_form()
  % 'native' when the modules on the path are native Octave functions
  % (.oct), 'mex' when they are MEX files: the form a test runs against.
  [~, ~, ext] = fileparts(which('quvo_sample'));
  switch ext
    case '.oct'
      form = 'native';
    case '.mex'
      form = 'mex';
    otherwise
      error('no compiled quvo_sample on the path (found "%s")', which('quvo_sample'));
  end
end
