# Front door of the project. `make demo` runs the main job, `make test` all
# the tests; both install what is missing and build first.

JOBS ?= $(shell nproc)
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize

.PHONY: all setup build build-sanitize test demo bench dist clean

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

test: build build-sanitize
	ctest --test-dir $(BUILD) --output-on-failure
	ctest --test-dir $(SANITIZE_BUILD) --output-on-failure

demo: build
	cd $(BUILD)/toolbox && octave-cli --no-window-system --eval "quvo_demo"

bench: build
	$(BUILD)/bench/kernels/bench_kernels

# The Octave package quvo-<version>.tar.gz, into $(BUILD)/.
dist:
	./packaging/make_dist.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
