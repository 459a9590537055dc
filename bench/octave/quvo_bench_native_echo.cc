// [y1, ...] = quvo_bench_native_echo(x, ...): x itself as every output,
// and nothing else.
//
// The cheapest honest native call: Octave hands the arguments over and
// takes the result back, with no array interface between. Timed with the
// same argument list as a real call on one site, it shows what a native
// call itself costs.
#include <octave/oct.h>

DEFUN_DLD(quvo_bench_native_echo, args, nargout,
          "[y1, ...] = quvo_bench_native_echo(x, ...): returns x as every output.")
{
    const octave_value x = args.length() > 0 ? args(0) : octave_value(0.0);
    return octave_value_list(nargout > 1 ? nargout : 1, x);
}
