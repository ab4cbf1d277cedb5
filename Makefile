# Everything a newcomer needs: `make demo`, then `make test`.
SHELL := /bin/bash
JOBS  ?= $(shell nproc)

# Debian packages the build, the tests and the benchmarks need. The tools in
# the second half are independent third-party references the tests compare
# with; the last line builds and checks the Debian package and the manual page.
DEB_PACKAGES := cmake g++ make pkg-config libgtest-dev libbenchmark-dev \
                libmp3lame-dev libmp3lame0 libmpg123-dev libsndfile1-dev \
                clang libclang-rt-14-dev clang-format \
                sox libsox-fmt-all ffmpeg flac lame mpg123 python3 python3-mutagen time \
                dpkg-dev lintian man-db bsdextrautils

BUILD      := build
TEST_BUILD := build-asan
TSAN_BUILD := build-tsan
# The tests of threads and background runs, run again under ThreadSanitizer.
# Parameterised suites carry their instantiation's name in front ("Signals/").
TSAN_TESTS := ^([A-Za-z]+/)?(ThreadPlatform|BackgroundRun|BackgroundRunLife|CriticalSection|ParallelMp3[A-Za-z]*|MP3OutThreads[A-Za-z]*|RondelCmdThreads)\.
BENCH_BUILD := build-bench
CMAKE_FLAGS ?=

.PHONY: all deps build demo format check-source test bench clean windows-deps windows \
        test-windows install uninstall deb test-package windows-dist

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
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DRONDEL_TSAN=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target unit_tests
	cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 900 -R '$(TSAN_TESTS)'
	@$(MAKE) --no-print-directory test-package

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
# into $(WIN_CACHE) and kept there, and so is libsndfile.dll with its codec
# libraries (FLAC, Ogg, Vorbis, Opus) from theirs; `make clean` removes them
# with the build.
WIN_PACKAGES := g++-mingw-w64-x86-64 wine wine64 googletest cmake make dpkg-dev \
                xz-utils python3
WIN_BUILD    := build-windows
WIN_CACHE    := $(WIN_BUILD)/cache
WIN_PREFIX   := $(CURDIR)/$(WIN_BUILD)/wineprefix

windows-deps:
	$(call install_missing,$(WIN_PACKAGES))
	@bash tools/build-lame-dll.sh $(WIN_CACHE)
	@bash tools/build-sndfile-dll.sh $(WIN_CACHE)

windows: windows-deps
	cmake -S . -B $(WIN_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRONDEL_SNDFILE_ROOT=$(abspath $(WIN_CACHE))/sndfile \
	  $(CMAKE_FLAGS) >/dev/null
	cmake --build $(WIN_BUILD) -j $(JOBS)
	cp -f $(WIN_CACHE)/lame_enc.dll $(WIN_CACHE)/sndfile/bin/libsndfile.dll $(WIN_BUILD)/
	cp -f $(WIN_CACHE)/lame_enc.dll $(WIN_CACHE)/sndfile/bin/libsndfile.dll $(WIN_BUILD)/tests/

# build-windows/RondelCmd-<version>-win64.zip: the program, the encoder
# library and libsndfile with their licences and the origin of their
# sources, the README.
windows-dist: windows
	@bash tools/windows-dist.sh $(WIN_BUILD)

test-windows: windows-dist
	@WINEPREFIX=$(WIN_PREFIX) bash tools/test-windows.sh $(WIN_BUILD)
