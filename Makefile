# Everything a newcomer needs: `make demo`, then `make test`.
SHELL := /bin/bash
JOBS  ?= $(shell nproc)

# Debian packages the build, the tests and the benchmarks need. The tools in
# the second half are independent third-party references the tests compare with.
DEB_PACKAGES := cmake g++ make pkg-config libgtest-dev libbenchmark-dev \
                libmp3lame-dev libmp3lame0 libmpg123-dev \
                clang libclang-rt-14-dev \
                sox libsox-fmt-all ffmpeg lame mpg123 python3 python3-mutagen time

BUILD      := build
TEST_BUILD := build-asan
TSAN_BUILD := build-tsan
# The tests of threads and background runs, run again under ThreadSanitizer.
# Parameterised suites carry their instantiation's name in front ("Signals/").
TSAN_TESTS := ^([A-Za-z]+/)?(ThreadPlatform|BackgroundRun|BackgroundRunLife|CriticalSection|ParallelMp3[A-Za-z]*|MP3OutThreads[A-Za-z]*|RondelCmdThreads)\.
BENCH_BUILD := build-bench
CMAKE_FLAGS ?=

.PHONY: all deps build demo test bench clean

all: build

deps:
	@missing=$$(for p in $(DEB_PACKAGES); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed$$' || echo $$p; done); \
	if [ -z "$$missing" ]; then exit 0; fi; \
	if [ "$$(id -u)" != 0 ]; then \
	    echo "Missing packages. Run as root:"; \
	    echo "  apt-get update && apt-get install -y $$missing"; exit 1; fi; \
	if [ -z "$$(ls -A /var/lib/apt/lists 2>/dev/null | grep -v -e lock -e partial)" ]; then apt-get update; fi; \
	DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing \
	  || { apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; }

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRONDEL_TESTS=OFF $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	@bash tools/demo.sh $(BUILD)/RondelCmd

# The whole suite runs under AddressSanitizer and UndefinedBehaviorSanitizer,
# in a build tree of its own so that `make` keeps an uninstrumented program.
test: deps build
	cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=Debug -DRONDEL_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build $(TEST_BUILD) -j $(JOBS)
	cd $(TEST_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 900
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DRONDEL_TSAN=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target unit_tests
	cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 900 -R '$(TSAN_TESTS)'

bench: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DRONDEL_TESTS=OFF -DRONDEL_BENCH=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	@bash bench/run.sh $(BENCH_BUILD)

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(TSAN_BUILD) $(BENCH_BUILD) build-fuzz
