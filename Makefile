# Everything a newcomer needs: `make demo`, then `make test`.
SHELL := /bin/bash
JOBS  ?= $(shell nproc)

# Debian packages the build, the tests and the benchmarks need. The tools in
# the second half are independent third-party references the tests compare
# with; the next line builds and checks the Debian package and the manual page,
# the last converts files across machines (ssh servers on loopback addresses).
DEB_PACKAGES := cmake g++ make pkg-config libgtest-dev libbenchmark-dev \
                libmp3lame-dev libmp3lame0 libmpg123-dev libebur128-dev libsndfile1-dev \
                clang libclang-rt-14-dev clang-format \
                sox libsox-fmt-all ffmpeg flac lame mpg123 python3 python3-mutagen time fiu-utils \
                dpkg-dev lintian man-db bsdextrautils \
                openssh-server openssh-client parallel rsync

BUILD      := build
TEST_BUILD := build-asan
TSAN_BUILD := build-tsan
# The tests of threads and background runs, run again under ThreadSanitizer.
# Parameterised suites carry their instantiation's name in front ("Signals/").
TSAN_TESTS := ^([A-Za-z]+/)?(ThreadPlatform|BackgroundRun|BackgroundRunLife|CriticalSection|ParallelMp3[A-Za-z]*|MP3OutThreads[A-Za-z]*|RondelCmdThreads|SampleConsumerThread|ReadErrors|Mp3RepackerRefit)\.
BENCH_BUILD := build-bench
CMAKE_FLAGS ?=

.PHONY: all deps build demo format check-source test test-faults bench clean windows-deps \
        windows test-windows install uninstall deb test-package windows-dist

all: build

# Installs the packages named in $(1) that are missing. As root it runs apt-get
# (after `apt-get update` when the package lists are empty); as another user
# it prints the exact command and stops.
define install_missing
	@missing=$$(for p in $(1); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed$$' || echo $$p; done); \
	if [ -z "$$missing" ]; then exit 0; fi; \
	if [ "$$(id -u)" != 0 ]; then \
	    echo "Missing packages. Run as root:"; \
	    echo "  apt-get update && apt-get install -y $$missing"; exit 1; fi; \
	if [ -z "$$(ls -A /var/lib/apt/lists 2>/dev/null | grep -v -e lock -e partial)" ]; then apt-get update; fi; \
	DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=900 $$missing \
	  || { apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=900 $$missing; }
endef

deps:
	$(call install_missing,$(DEB_PACKAGES))

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRONDEL_TESTS=OFF $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	@bash tools/demo.sh $(BUILD)/RondelCmd

# Rewrites every C++ file in the repository's clang-format style.
format: deps
	bash tools/cpp-files.sh | xargs clang-format -i

# Quick checks of the sources, run before the long builds: every C++ file is
# formatted, and no file outside src/os/ includes an operating-system header.
check-source: deps
	@bash tools/check-format.sh
	@bash tools/check-os-headers.sh

# The whole suite runs under AddressSanitizer and UndefinedBehaviorSanitizer,
# in a build tree of its own so that `make` keeps an uninstrumented program.
test: deps check-source build
	cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=Debug -DRONDEL_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build $(TEST_BUILD) -j $(JOBS)
	cd $(TEST_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 900
	@$(MAKE) --no-print-directory test-faults
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DRONDEL_TSAN=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target unit_tests
	cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 900 -R '$(TSAN_TESTS)'
	@$(MAKE) --no-print-directory test-package

# Linux only: reads, writes, opens, closes, syncs, renames and allocations
# made to fail at random (fiu-utils) while the program converts onto an
# existing MP3 and creates or updates its store; every run must end with the
# whole MP3 or with an error and the old files as they were. It runs the
# plain build: the sanitizers' runtime refuses a library preloaded before it.
# FAULT_SEED picks other faults; the long sweep is
# `python3 tests/faults/linux_only_fault_injection.py build/RondelCmd --sweep`.
FAULT_SEED ?= 1

test-faults: build
	python3 tests/faults/linux_only_fault_injection.py $(BUILD)/RondelCmd --seed $(FAULT_SEED)

# Installation through CMake's install() rules, the same ones the Debian
# package is made from. DESTDIR stages the files below another root.
PREFIX  ?= /usr/local
DESTDIR ?=

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)" --strip

# Removes exactly the files `make install` puts there with the same PREFIX
# and DESTDIR: the list comes from installing into an empty folder, not from
# a record that a later install or package build may have overwritten.
uninstall: build
	@bash tools/uninstall.sh $(BUILD) "$(PREFIX)" "$(DESTDIR)"

# The Debian package, build/rondelcmd_<version>_<architecture>.deb.
deb: build
	rm -f $(BUILD)/rondelcmd_*.deb
	cd $(BUILD) && cpack -G DEB > cpack.log || { cat cpack.log; exit 1; }
	@ls $(BUILD)/rondelcmd_*.deb

# The package installed into a temporary root and run; lintian; the manual
# page against the program's own option list; install and uninstall.
test-package: deb
	@bash tests/package/package_test.sh $(BUILD)

bench: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DRONDEL_TESTS=OFF -DRONDEL_BENCH=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	@bash bench/run.sh $(BENCH_BUILD)

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(TSAN_BUILD) $(BENCH_BUILD) build-fuzz $(WIN_BUILD)

# The Windows build: cross-compiled with mingw-w64 and tested under wine.
# The encoder library lame_enc.dll is built once from Debian's LAME source
# into $(WIN_CACHE) and kept there; `make clean` removes it with the build.
# LAME_RECIPE is the version of tools/build-lame-dll.sh's recipe, raised
# whenever a change of the recipe changes the library: the cache folder
# carries it, so a library an older recipe built is never used. The loudness
# library libebur128 that the program links is built once into
# $(WIN_BUILD)/cache/ebur128, and libsndfile.dll with its codec libraries
# (FLAC, Ogg, Vorbis, Opus) into $(WIN_SNDFILE), whose name carries the
# version of tools/build-sndfile-dll.sh's recipe, SNDFILE_RECIPE, as the
# encoder library's does.
WIN_PACKAGES := g++-mingw-w64-x86-64 wine wine64 googletest cmake make dpkg-dev \
                xz-utils python3
WIN_BUILD    := build-windows
LAME_RECIPE  := 3
WIN_CACHE    := $(WIN_BUILD)/cache/lame-recipe-$(LAME_RECIPE)
SNDFILE_RECIPE := 2
WIN_SNDFILE  := $(WIN_BUILD)/cache/sndfile-recipe-$(SNDFILE_RECIPE)
WIN_PREFIX   := $(CURDIR)/$(WIN_BUILD)/wineprefix

windows-deps:
	$(call install_missing,$(WIN_PACKAGES))
	@bash tools/build-lame-dll.sh $(WIN_CACHE)
	@bash tools/build-ebur128-lib.sh $(WIN_BUILD)/cache
	@bash tools/build-sndfile-dll.sh $(WIN_SNDFILE)

windows: windows-deps
	cmake -S . -B $(WIN_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRONDEL_SNDFILE_ROOT=$(abspath $(WIN_SNDFILE)) \
	  $(CMAKE_FLAGS) >/dev/null
	cmake --build $(WIN_BUILD) -j $(JOBS)
	cp -f $(WIN_CACHE)/lame_enc.dll $(WIN_SNDFILE)/bin/libsndfile.dll $(WIN_BUILD)/
	cp -f $(WIN_CACHE)/lame_enc.dll $(WIN_SNDFILE)/bin/libsndfile.dll $(WIN_BUILD)/tests/

# build-windows/RondelCmd-<version>-win64.zip: the program, the encoder
# library and libsndfile with their licences and the origin of their
# sources, the README.
windows-dist: windows
	@bash tools/windows-dist.sh $(WIN_BUILD) $(WIN_CACHE) $(WIN_SNDFILE)

test-windows: windows-dist
	@WINEPREFIX=$(WIN_PREFIX) bash tools/test-windows.sh $(WIN_BUILD)
