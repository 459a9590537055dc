# Front door of the project. `make demo` runs both demos (quvo_demo, then
# quvo_demo_grid), `make test` all the tests; both install what is missing
# and build first.

JOBS ?= $(shell nproc)
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize

.PHONY: all setup build build-sanitize test demo bench bench-octave dist clean fresh-check

all: build

setup:
	./scripts/setup.sh

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

# Kernels and the stand-in host's modules under AddressSanitizer and
# UndefinedBehaviorSanitizer (Octave cannot load instrumented modules).
build-sanitize: setup
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUVO_SANITIZE=ON -DQUVO_OCTAVE=OFF -DQUVO_BENCH=OFF
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)

test: build build-sanitize build-serial build-libomp build-windows
	ctest --test-dir $(BUILD) --output-on-failure
	ctest --test-dir $(SANITIZE_BUILD) --output-on-failure
	ctest --test-dir $(SERIAL_BUILD) --output-on-failure -j $(JOBS) $(OTHER_FORM_TESTS)
	ctest --test-dir $(LIBOMP_BUILD) --output-on-failure -j $(JOBS) $(OTHER_FORM_TESTS)
	ctest --test-dir $(WINDOWS_BUILD) --output-on-failure -j $(JOBS)

# The other forms of the modules, each tested against the default build's
# bits (module_digests). Their Octave tests leave out the two that rebuild
# the modules with quvo_build's own flags.
SERIAL_BUILD ?= build-serial
LIBOMP_BUILD ?= build-libomp
WINDOWS_BUILD ?= build-windows
OTHER_FORM_TESTS = -E '^octave_test_(build|package)'
OTHER_FORM_FLAGS = -DCMAKE_BUILD_TYPE=Release -DQUVO_BENCH=OFF \
  -DQUVO_REFERENCE_BUILD=$(abspath $(BUILD))

.PHONY: build-serial build-libomp build-windows

# Without OpenMP (_OPENMP undefined), as Apple's clang builds the modules
# for MATLAB on macOS: every loop on the calling thread, the same bits.
build-serial: setup
	cmake -S . -B $(SERIAL_BUILD) $(OTHER_FORM_FLAGS) -DQUVO_OPENMP_RUNTIME=none
	cmake --build $(SERIAL_BUILD) -j $(JOBS)

# Compiled with GCC's OpenMP, linked against LLVM's libomp, as quvo_build
# links the modules for MATLAB on Linux against Intel's libiomp5 (the same
# code base); tested also with libomp loaded first, as in MATLAB.
build-libomp: setup
	cmake -S . -B $(LIBOMP_BUILD) $(OTHER_FORM_FLAGS) -DQUVO_OPENMP_RUNTIME=libomp
	cmake --build $(LIBOMP_BUILD) -j $(JOBS)

# The stand-in host, the modules (.mexw64) and their tests for Windows,
# built with MinGW-w64 as MATLAB's MinGW setup links MEX files, run under
# Wine in a prefix of the build folder.
build-windows: setup
	cmake -S . -B $(WINDOWS_BUILD) $(OTHER_FORM_FLAGS) -DQUVO_OCTAVE=OFF \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64.cmake
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)

demo: build
	cd $(BUILD)/toolbox && octave-cli --no-history --no-window-system --eval "quvo_demo"
	cd $(BUILD)/toolbox && octave-cli --no-history --no-window-system --eval "quvo_demo_grid"

bench: build
	$(BUILD)/bench/kernels/bench_kernels

# Both forms of the modules in Octave (native functions and MEX files) in one
# run, each against its own floor, and against ppval, sparse() and floor
# arithmetic, the grid modules against SciPy's map_coordinates (installs
# Debian's python3-scipy when missing) and interpn; writes its own section
# of docs/performance.md (about 12 minutes, a few GB of memory).
bench-octave: build
	bench/fit/need_scipy.sh $(PYTHON_SCIPY)
	octave-cli --norc --no-history --no-window-system --eval "addpath('$(abspath $(BUILD))/toolbox', '$(abspath $(BUILD))/bench/octave', '$(CURDIR)/bench/octave'); bench_quvo('$(CURDIR)/docs/performance.md', 'make bench-octave', '$(abspath $(BUILD))/mex', '$(PYTHON_SCIPY)')"

# The Octave package quvo-<version>.tar.gz, into $(BUILD)/.
dist:
	./packaging/make_dist.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(SERIAL_BUILD) $(LIBOMP_BUILD) $(WINDOWS_BUILD)

# The quick start on a new minimal Debian 12 root of the committed HEAD
# (root, debootstrap; 20-40 minutes). Not part of `make test`.
fresh-check:
	./scripts/fresh_check.sh $(BUILD)/fresh-check

# ---------------------------------------------------------------------------
# Reliability runs (tests/fuzz, tests/tsan, tests/soak; docs/reliability.md):
# the modules' entry points under libFuzzer with ASan and UBSan, the kernels
# called from several threads at once under ThreadSanitizer, and a soak of
# the Octave modules. `make test` runs all three besides its own tests.
FUZZ_BUILD ?= build-fuzz
TSAN_BUILD ?= build-tsan
FUZZ_SECONDS ?= 30
SOAK_CALLS ?= 100000

.PHONY: fuzz tsan soak clean-reliability

fuzz: setup
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) \
	  -DCMAKE_PROJECT_quvo_INCLUDE=$(CURDIR)/tests/fuzz/fuzz_build.cmake
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target quvo_fuzzers
	tests/fuzz/run_fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

tsan: setup
	CC=clang CXX=clang++ cmake -S . -B $(TSAN_BUILD) \
	  -DCMAKE_PROJECT_quvo_INCLUDE=$(CURDIR)/tests/tsan/tsan_build.cmake
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target tsan_kernels
	tests/tsan/run_tsan.sh $(TSAN_BUILD)

soak: build
	tests/soak/run_soak.sh $(BUILD)/toolbox $(SOAK_CALLS)
	tests/soak/run_soak.sh $(BUILD)/mex $(SOAK_CALLS)

test: fuzz tsan soak

clean-reliability:
	rm -rf $(FUZZ_BUILD) $(TSAN_BUILD)

clean: clean-reliability

# ---------------------------------------------------------------------------
# quvo_fit against SciPy (make_lsq_spline, make_smoothing_spline) on the same
# data in one run; writes the fitting section of docs/performance.md (a few
# minutes). Installs Debian's python3-scipy for the system interpreter when
# it is missing.
PYTHON_SCIPY ?= /usr/bin/python3

.PHONY: bench-fit

bench-fit: build
	bench/fit/need_scipy.sh $(PYTHON_SCIPY)
	octave-cli --no-history --norc --no-window-system --eval "addpath('$(abspath $(BUILD))/toolbox', '$(CURDIR)/bench/fit'); bench_fit('$(CURDIR)/docs/performance.md', 'make bench-fit', '$(PYTHON_SCIPY)')"

# The fit in stages (quvo_fit_reduce, quvo_fit_merge, quvo_fit_solve): the
# reduction's rate, merges and solves against npts, the fit of 10^6 sites
# in memory against SciPy's make_lsq_spline, a fit spread over parcellfun
# workers and over two octave-pserver servers (tests/cluster's private
# namespaces), and the fit of 10^8 samples read from a file in chunks
# (BIG_SAMPLES; 1.6 GB on disk for a while); writes the stages section of
# docs/performance.md (a few minutes).
BIG_SAMPLES ?= 1e8

.PHONY: bench-fit-stages

bench-fit-stages: build
	bench/fit/need_scipy.sh $(PYTHON_SCIPY)
	octave-cli --no-history --norc --no-window-system --eval "addpath('$(abspath $(BUILD))/toolbox', '$(CURDIR)/bench/fit'); bench_fit_stages('$(CURDIR)/docs/performance.md', 'make bench-fit-stages', '$(PYTHON_SCIPY)', $(BIG_SAMPLES), '$(CURDIR)/tests/cluster/run_cluster_test.sh $(abspath $(BUILD))/tests/cluster/quvo_loopback_server.so')"

# quvo_interp against a native copy of the samples, Octave's spline() and
# SciPy (CubicSpline, ndimage.spline_filter) in one run; writes the
# interpolation section of docs/performance.md (a few minutes, about 2 GB of
# memory). Installs Debian's python3-scipy for the system interpreter when
# it is missing.
.PHONY: bench-interp

bench-interp: build
	bench/fit/need_scipy.sh $(PYTHON_SCIPY)
	octave-cli --no-history --norc --no-window-system --eval "addpath('$(abspath $(BUILD))/toolbox', '$(abspath $(BUILD))/bench/interp', '$(CURDIR)/bench/interp'); bench_interp('$(CURDIR)/docs/performance.md', 'make bench-interp', '$(PYTHON_SCIPY)', '$(abspath $(BUILD))/mex')"

# quvo_grid_fit: scattered 2-D and 3-D samples (lambda given and 'gcv'),
# against the same normal equations formed in Octave, and a gridded image,
# in one run; writes the grid fit section of docs/performance.md (about a
# minute, 1-2 GB of memory). OpenBLAS on one thread: its team of every
# core made chol 20 to 60 times slower on a busy machine.
.PHONY: bench-grid-fit

bench-grid-fit: build
	OPENBLAS_NUM_THREADS=1 octave-cli --no-history --norc --no-window-system --eval "addpath('$(abspath $(BUILD))/toolbox', '$(CURDIR)/bench/gridfit'); bench_grid_fit('$(CURDIR)/docs/performance.md', 'make bench-grid-fit')"
