# selfpatch: `make test` runs everything, `make demo` runs the main job.
SHELL := /bin/bash
ROOT := $(CURDIR)
JOBS ?= $(shell nproc)

NATIVE := build/native
ASAN := build/asan
WIN := build/win
WIN64 := build/win64
# The Wine loader for the Windows build that this machine runs: 32 where
# 32-bit programs run natively, else 64 (the 64-bit test twin).
LOADER = $(if $(filter native,$(shell bash scripts/wine-mode.sh)),32,64)

# ccache, when present, with paths taken relative to the tree so that several
# checkouts of the project share one cache.
export CCACHE_BASEDIR := $(ROOT)
export CCACHE_NOHASHDIR := 1
LAUNCHER := $(if $(shell command -v ccache),-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

.PHONY: all setup build native asan win win64 test test-native test-win test-e2e test-repeat demo fuzz bench bench-scale bench-small stress fail-loop campaign clean \
	release-stub release-linux release-windows install deb dist test-release

all: build

setup:
	@bash scripts/setup.sh

# The native build serves the tool, the benchmarks and the campaigns; the unit
# tests run in the sanitizer build.
$(NATIVE)/CMakeCache.txt:
	cmake -S . -B $(NATIVE) $(LAUNCHER) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSP_UNIT_TESTS=OFF >/dev/null
$(ASAN)/CMakeCache.txt:
	cmake -S . -B $(ASAN) $(LAUNCHER) -DCMAKE_BUILD_TYPE=Debug -DSP_SANITIZE=ON >/dev/null
$(WIN)/CMakeCache.txt:
	cmake -S . -B $(WIN) $(LAUNCHER) -DCMAKE_TOOLCHAIN_FILE=$(ROOT)/cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
$(WIN64)/CMakeCache.txt:
	cmake -S . -B $(WIN64) $(LAUNCHER) -DCMAKE_TOOLCHAIN_FILE=$(ROOT)/cmake/mingw-x86_64.cmake -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null

native: $(NATIVE)/CMakeCache.txt win
	cmake --build $(NATIVE) -j $(JOBS)
asan: $(ASAN)/CMakeCache.txt win
	cmake --build $(ASAN) -j $(JOBS)
win: $(WIN)/CMakeCache.txt
	cmake --build $(WIN) -j $(JOBS)
# The 64-bit test twin of the Windows build, for machines that refuse 32-bit code,
# and selfpatch.exe, the tool for Windows (which carries the shipped installer).
win64: $(WIN64)/CMakeCache.txt win
	cmake --build $(WIN64) -j $(JOBS)

build: win win64 native asan

test: setup
	@bash scripts/run-tests.sh

# One layer at a time, on the build that this machine runs (SP_WINE_MODE forces it).
test-native: asan
	ctest --test-dir $(ASAN) --output-on-failure -j $(JOBS)
test-win: win win64
	SP_WINE_LOADER=$(LOADER) scripts/with-wine.sh bash -c 'ctest --test-dir "$$SP_WIN_BUILD" --output-on-failure'
test-e2e: native win win64
	SP_WINE_LOADER=$(LOADER) scripts/with-wine.sh /usr/bin/python3 -m pytest -q -n $(JOBS) --dist loadfile tests/e2e

# The flake check: the Windows layers N times (default 5), then every test
# that failed in any round, with its output.
N ?= 5
test-repeat: setup
	@bash scripts/test-repeat.sh $(N)

demo: setup
	@bash scripts/demo-mode.sh

fuzz: setup
	@bash scripts/fuzz.sh

bench: setup native win win64
	@SP_WINE_LOADER=$(LOADER) bash scripts/bench.sh

# The tool and the installer on a generated product of 3,000 files and 700 MB
# in three versions (bench/product_gen.py; built into bench/cache once).
bench-scale: setup native win64
	@SP_WINE_LOADER=$(LOADER) scripts/with-wine.sh /usr/bin/python3 bench/scale_bench.py build/native/bin/selfpatch

# The same on a product of 3,200 small files five folders deep, every one
# changed in each version (product_gen.py --small).
bench-small: setup native win64
	@SP_WINE_LOADER=$(LOADER) scripts/with-wine.sh /usr/bin/python3 bench/scale_bench.py build/native/bin/selfpatch --small --files 3200

stress: setup native asan win win64
	@SP_WINE_LOADER=$(LOADER) WINEPREFIX=$(ROOT)/build/wpfx-stress-$(LOADER) scripts/with-wine.sh bash scripts/stress.sh

# Every numbered call of an update failing in turn, with each of three errors.
fail-loop: setup native win win64
	SP_FAIL_LOOP=whole SP_WINE_LOADER=$(LOADER) scripts/with-wine.sh /usr/bin/python3 -m pytest -q tests/e2e/test_failing_calls.py

# The differential campaign: generated product states through verify and the
# installer (CAMPAIGN_STATES of them, default 300).
campaign: setup native win win64
	SP_WINE_LOADER=$(LOADER) scripts/with-wine.sh /usr/bin/python3 tests/e2e/campaign.py --states $${CAMPAIGN_STATES:-300}

# A release of the tool, built in folders of its own under RELEASE: the
# installer program, the Linux tool (which needs only the C library: zlib,
# zopfli, toml++ and the C++ runtime linked in) and the Windows tool, each tool
# carrying that installer program. scripts/release.py packs them.
RELEASE ?= build/release
DIST ?= build/dist
PREFIX ?= /usr/local
DESTDIR ?=
RELEASE_STUB = $(abspath $(RELEASE))/win/bin/selfpatch-sfx.exe

$(RELEASE)/win/CMakeCache.txt:
	cmake -S . -B $(RELEASE)/win $(LAUNCHER) -DCMAKE_TOOLCHAIN_FILE=$(ROOT)/cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
$(RELEASE)/win64/CMakeCache.txt:
	cmake -S . -B $(RELEASE)/win64 $(LAUNCHER) -DCMAKE_TOOLCHAIN_FILE=$(ROOT)/cmake/mingw-x86_64.cmake -DCMAKE_BUILD_TYPE=MinSizeRel -DSP_STUB=$(RELEASE_STUB) >/dev/null
$(RELEASE)/linux/CMakeCache.txt:
	cmake -S . -B $(RELEASE)/linux $(LAUNCHER) -DCMAKE_BUILD_TYPE=Release -DSP_PORTABLE_TOOL=ON -DSP_STUB=$(RELEASE_STUB) >/dev/null

release-stub: $(RELEASE)/win/CMakeCache.txt
	cmake --build $(RELEASE)/win -j $(JOBS) --target selfpatch-sfx
release-linux: $(RELEASE)/linux/CMakeCache.txt release-stub
	cmake --build $(RELEASE)/linux -j $(JOBS) --target selfpatch
release-windows: $(RELEASE)/win64/CMakeCache.txt release-stub
	cmake --build $(RELEASE)/win64 -j $(JOBS) --target selfpatch

# The Linux tool, its manual page and documents under $(DESTDIR)$(PREFIX).
install: release-linux
	@/usr/bin/python3 scripts/release.py install --release $(RELEASE) --prefix $(PREFIX) --destdir "$(DESTDIR)"
# The Debian package of the Linux tool, in DIST.
deb: release-linux
	@/usr/bin/python3 scripts/release.py deb --release $(RELEASE) --out $(DIST)
# The release in DIST: archives for Linux and Windows, the Debian package, SHA256SUMS.
dist: release-linux release-windows
	@/usr/bin/python3 scripts/release.py dist --release $(RELEASE) --out $(DIST)

# The release's tests (tests/release): the archives, the package on a clean
# Debian 12, two releases built alike, the CI recipe (part of make test).
test-release: setup dist native
	/usr/bin/python3 -m pytest -q -p no:cacheprovider tests/release

clean:
	rm -rf build
