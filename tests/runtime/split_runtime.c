/* A split between two OpenMP runtimes, planted: loaded first (LD_PRELOAD),
   this library answers omp_get_thread_num and omp_get_num_threads for the
   modules while their own runtime runs the teams, as libgomp would answer
   a module whose GOMP_parallel went to Intel's runtime. Every thread is
   then thread 0 of a team of one, which is what a runtime says on a thread
   it never started; GCC's static schedules ask exactly this, so every
   thread runs every iteration. */
int omp_get_thread_num(void) { return 0; }
int omp_get_num_threads(void) { return 1; }
