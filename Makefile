# The two commands of the README: `make run` (install, build, run the example job) and
# `make test` (install, build with sanitizers, run every test). `make fuzz` fuzzes the parsers
# with clang's libFuzzer for FUZZ_SECONDS each (FUZZ_TARGETS: some of them only).
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
RELEASE_DIR := build/release
TEST_DIR := build/test
FUZZ_DIR := build/fuzz
FUZZ_SECONDS ?= 300
FUZZ_TARGETS ?=

.PHONY: deps build build-test run test fuzz bench chaos install uninstall clean

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DORDALO_TESTS=OFF >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS)

build-test: deps
	@cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=Debug -DORDALO_SANITIZE=ON >/dev/null
	@cmake --build $(TEST_DIR) -j $(JOBS)

run: build
	@scripts/run-example $(RELEASE_DIR)

test: build-test
	@ctest --test-dir $(TEST_DIR) --output-on-failure -j $(JOBS)

# The scale receipt collector's chaos test, run for CHAOS_SECONDS of receipt writing.
CHAOS_SECONDS ?= 600
chaos: build-test
	@scripts/test-postgres
	@ORDALO_CHAOS_SECONDS=$(CHAOS_SECONDS) $(TEST_DIR)/ordalo/scale/ordalo_scale_test \
		--gtest_filter='*ScaleChaos*'

fuzz:
	@scripts/install-deps --fuzz
	@cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DORDALO_FUZZ=ON -DORDALO_TESTS=OFF >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_targets
	@scripts/run-fuzz $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# Both programs, their libraries and manual pages under $(PREFIX); DESTDIR is honoured. The
# uninstall builds nothing: it removes what the install's list under $(PREFIX) names.
install: build
	@DESTDIR="$(DESTDIR)" scripts/install install $(RELEASE_DIR) $(PREFIX)

uninstall:
	@DESTDIR="$(DESTDIR)" scripts/install uninstall $(PREFIX)

bench: build
	@bench/run-all $(RELEASE_DIR)

clean:
	rm -rf build
