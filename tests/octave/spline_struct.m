function sp = spline_struct(tmin, tmax, npts, valdim)
  % The spline structure the modules take.
  sp = struct('tmin', tmin, 'tmax', tmax, 'npts', npts, 'valdim', valdim);
end
