# Kelmora: every command a developer needs. Each target sets up what is missing first.
BUILD     ?= build
W64       := $(BUILD)/win64
W32       := $(BUILD)/win32
DIST      := $(BUILD)/dist
JOBS      ?= $(shell nproc)
CMAKE_ARGS ?=
# Ninja for a new build folder (it schedules the two builds' steps better and starts faster); a
# folder made before keeps the generator it was made with.
GENERATOR = $(if $(wildcard $(1)/CMakeCache.txt),,-G Ninja)

export WINEPREFIX := $(abspath $(W64))/wineprefix
export WINEDEBUG ?= -all

.PHONY: all setup build build64 build32 test demo sample bench fuzz test32 install dist clean

all: build

setup:
	@tools/setup

build: setup build64 build32

build64:
	@cmake -S . -B $(W64) $(call GENERATOR,$(W64)) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DKELMORA_DIST_DIR=$(abspath $(DIST)) $(CMAKE_ARGS) >/dev/null
	@cmake --build $(W64) -j $(JOBS)

# The host's real target: built every time, its record sizes and export names checked; and the
# front end for the x86 package of it.
build32:
	@cmake -S . -B $(W32) $(call GENERATOR,$(W32)) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake -DKELMORA_TESTS=OFF -DKELMORA_DIST_DIR=$(abspath $(DIST)) $(CMAKE_ARGS) >/dev/null
	@cmake --build $(W32) -j $(JOBS) --target Kelmora kelmora_language_files kelmora

# The package test checks what make dist made.
test: dist
	@tools/run-tests $(W64)

demo: build
	@tools/demo $(W64)

# The README's sample, in this folder: the test suite's document and a folder to copy in.
sample: build64
	@tools/wine64 $(W64)/bin/kelmora-fixture.exe document report.doc >/dev/null 2>&1 </dev/null
	@mkdir -p notes/drafts && echo 'first draft' > notes/drafts/one.txt
	@echo "sample: report.doc and notes/; try ./kelmora list report.doc"

# Every group of rows, or those named: make bench GROUPS="opening cat".
bench: build
	@tools/run-in-wine $(W64) bin/kelmora-bench.exe $(GROUPS)

# The damaged-file campaign, then the crash simulator at length (every write operation cut at
# many points, and killed at random instants). The last line says how it ended; the exit status
# is the campaign's own, or the simulator's when the campaign passed.
fuzz: build
	@status=0; tools/run-in-wine $(W64) bin/kelmora-fuzz.exe $(or $(SEED),1) $(or $(COUNT),500) || status=$$?; \
	crash=0; tools/crash-simulator $(W64) --kill $(or $(KILLS),8) --seed $(or $(SEED),1) || crash=$$?; \
	if [ $$status -eq 0 ]; then status=$$crash; fi; \
	case $$status in \
	  0) echo "fuzz: passed";; \
	  1) echo "fuzz: FAILED (exit 1): the module broke a rule, see the findings, violations or crash figures above";; \
	  2) echo "fuzz: COULD NOT RUN (exit 2): see the reason above";; \
	  3) echo "fuzz: FAILED (exit 3): a case crashed, see the line naming it above";; \
	  4) echo "fuzz: FAILED (exit 4): a case did not end in time, see the line naming it above";; \
	  *) echo "fuzz: COULD NOT RUN (exit $$status): the program ended without its own verdict";; \
	esac; exit $$status

test32: setup
	@tools/test32 $(W32)

install: build
	@cmake --install $(W32) --prefix $(BUILD)/install/x86 --strip
	@cmake --install $(W64) --prefix $(BUILD)/install/x64 --strip
	@echo "Plugin folders: $(BUILD)/install/x86 (32-bit host), $(BUILD)/install/x64 (64-bit host)"

# The release packages: build/dist/Kelmora-VERSION-x86.zip and -x64.zip, each the folder Kelmora\
# to put into the host's Plugins folder, and the modules' debug information beside them; and
# Kelmora-VERSION-cli-x86.zip and -cli-x64.zip, the front end with the module it drives.
dist: build
	@cmake --build $(W32) --target kelmora_package kelmora_cli_package
	@cmake --build $(W64) --target kelmora_package kelmora_cli_package

clean:
	rm -rf $(BUILD)
