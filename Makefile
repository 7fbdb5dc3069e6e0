# The commands the README promises. `make run` and `make test` set the machine up first, each
# with only what it needs (scripts/setup.sh run, package or test).
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Repeated, interleaved runs: the ratio table compares medians, so a noisy moment on the
# machine does not move it.
BENCH_ARGS ?= --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true

VST3_DIR ?= $(HOME)/.vst3
LV2_DIR ?= $(HOME)/.lv2
# The commands, the menu entry, the icons and the manual pages go under PREFIX.
PREFIX ?= $(HOME)/.local

# JUCE 8 from a source checkout, built and tested in a folder of its own:
#   make test-juce8 JUCE8_DIR=/path/to/JUCE
JUCE8_DIR ?=

# The fuzzers, built with clang in a folder of their own (FUZZERS= names some of them); see
# fuzz/README.md. `make fuzz` explores from a fresh seed for FUZZ_SECONDS each; `make fuzz-check`
# runs them as CI does, from FUZZ_SEED for FUZZ_RUNS inputs each, the same every time.
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_SEED ?= 1
FUZZ_RUNS ?= 50000
FUZZERS ?=
FUZZ_JOBS ?= 1

.PHONY: setup configure build run test test-juce8 bench bench-at-rest render measure fuzz fuzz-build fuzz-check install uninstall deb clean

# What the machine is set up for: `run` (build and play), `package` (also the icons, the
# manual pages and the Debian package) or `test` (everything). The targets below choose it.
SETUP ?= test

setup:
	bash scripts/setup.sh $(SETUP)

configure: setup
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) --parallel $(JOBS)

# Only the standalone application, and only what building it needs.
run: SETUP = run
run: configure
	cmake --build $(BUILD_DIR) --parallel $(JOBS) --target Ombrelo_Standalone
	"$(BUILD_DIR)/Ombrelo_artefacts/Release/Standalone/Ombrelo"

test: SETUP = test
test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure --parallel $(JOBS)

test-juce8:
	@test -n "$(JUCE8_DIR)" || { echo "usage: make test-juce8 JUCE8_DIR=/path/to/JUCE"; exit 2; }
	$(MAKE) test BUILD_DIR=build-juce8 CMAKE_FLAGS="-DOMBRELO_JUCE_DIR=$(abspath $(JUCE8_DIR)) $(CMAKE_FLAGS)"

bench: SETUP = test
bench: configure
	cmake --build $(BUILD_DIR) --parallel $(JOBS) --target ombrelo_bench
	"$(BUILD_DIR)/bench/ombrelo_bench" $(BENCH_ARGS)
	cmake --build $(BUILD_DIR) --parallel $(JOBS) --target ombrelo_block_cost
	"$(BUILD_DIR)/bench/ombrelo_block_cost"
	cmake --build $(BUILD_DIR) --parallel $(JOBS) --target ombrelo_lv2_peer_bench
	"$(BUILD_DIR)/bench/ombrelo_lv2_peer_bench" $(BENCH_ARGS)

# The standalone and the LV2 in jalv at rest, editor on screen: CPU per thread over 20 s.
bench-at-rest: SETUP = test
bench-at-rest: configure
	cmake --build $(BUILD_DIR) --parallel $(JOBS) --target Ombrelo_Standalone Ombrelo_LV2
	bash bench/editor_at_rest.sh "$(BUILD_DIR)/Ombrelo_artefacts/Release/Standalone/Ombrelo"
	bash bench/editor_at_rest.sh "$(BUILD_DIR)/Ombrelo_artefacts/Release/LV2/Ombrelo.lv2"

render: SETUP = run
render: configure
	cmake --build $(BUILD_DIR) --parallel $(JOBS) --target ombrelo_render
	@echo "built $(BUILD_DIR)/render/ombrelo-render; see README.md"

# The README's charts and figures, measured on the processor itself, into docs/.
measure: SETUP = run
measure: configure
	cmake --build $(BUILD_DIR) --parallel $(JOBS) --target ombrelo_measure
	"$(BUILD_DIR)/tools/ombrelo-measure" docs

fuzz-build: SETUP = test
fuzz-build: setup
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DOMBRELO_FUZZ=ON $(CMAKE_FLAGS)
	cmake --build $(FUZZ_DIR) --parallel $(JOBS) --target ombrelo_fuzzers

fuzz: fuzz-build
	FUZZ_JOBS=$(FUZZ_JOBS) bash fuzz/run-fuzzers.sh $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZERS)

fuzz-check: fuzz-build
	FUZZ_JOBS=$(FUZZ_JOBS) FUZZ_SEED=$(FUZZ_SEED) FUZZ_RUNS=$(FUZZ_RUNS) bash fuzz/run-fuzzers.sh --check $(FUZZ_DIR) $(FUZZERS)

install: SETUP = package
install: build
	bash packaging/install-user.sh install "$(BUILD_DIR)" "$(PREFIX)" "$(VST3_DIR)" "$(LV2_DIR)"

uninstall:
	bash packaging/install-user.sh uninstall "$(PREFIX)" "$(VST3_DIR)" "$(LV2_DIR)"

# The Debian package, ombrelo_<version>_<arch>.deb in the build folder (Debian's JUCE only).
deb: SETUP = package
deb: build
	@test -f "$(BUILD_DIR)/CPackConfig.cmake" || { echo "the package is made from a build on Debian's JUCE, without OMBRELO_JUCE_DIR"; exit 1; }
	cd "$(BUILD_DIR)" && cpack -G DEB

clean:
	rm -rf $(BUILD_DIR)

# The aarch64 build for boards and pedalboards (a Raspberry Pi, see README.md), cross-built with
# Debian's arm64 toolchain in a folder of its own and tested under qemu. `make arm64` makes
# Ombrelo-<version>-linux-aarch64.tar.gz in it. `make test-arm64` runs the unit, renderer and
# plug-in binary tests under the emulator, the LV2 headless in arm64 hosts, and compares the
# arm64 LV2's and renderer's output with the x86 build's (BUILD_DIR, built here if need be) to
# the bit.
ARM64_DIR ?= build-arm64
ARM64_TEST_TARGETS = ombrelo_tests ombrelo_lv2_tests Ombrelo_LV2 Ombrelo_VST3 ombrelo_render \
	ombrelo_headless_lv2_host ombrelo_unresolved_symbol ombrelo_board_tarball

.PHONY: arm64-configure arm64 test-arm64

arm64-configure:
	bash scripts/setup.sh arm64
	cmake -S . -B $(ARM64_DIR) -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
		-DOMBRELO_NATIVE_BUILD_DIR=$(abspath $(BUILD_DIR)) $(CMAKE_FLAGS)

arm64: arm64-configure
	cmake --build $(ARM64_DIR) --parallel $(JOBS) --target ombrelo_board_tarball
	@ls $(ARM64_DIR)/Ombrelo-*-linux-aarch64.tar.gz

test-arm64: arm64-configure
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) --parallel $(JOBS) --target ombrelo_render Ombrelo_LV2
	cmake --build $(ARM64_DIR) --parallel $(JOBS) --target $(ARM64_TEST_TARGETS)
	ctest --test-dir $(ARM64_DIR) --output-on-failure --parallel $(JOBS) -L 'unit|renderer|plugin-binaries|cross'

# --- Windows --------------------------------------------------------------------------------
# The VST3 and the standalone for 64-bit Windows, cross-built with MinGW-w64 on Debian's JUCE 7
# in a folder of their own, packed into $(WINDOWS_DIR)/Ombrelo-<version>-windows-x64.zip;
# `make test-windows` runs the tests that mean something on Windows under Wine.
WINDOWS_DIR ?= build-windows
WINDOWS_JUCE_DIR ?= /usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5

.PHONY: windows windows-setup windows-configure test-windows

windows-setup:
	bash scripts/setup.sh windows "$(WINDOWS_DIR)/libraries"

windows-configure: windows-setup
	cmake -S . -B $(WINDOWS_DIR) -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=$(abspath cmake/MinGW-w64.cmake) \
		-DOMBRELO_WINDOWS_PREFIX=$(abspath $(WINDOWS_DIR))/libraries/prefix -DJUCE_DIR=$(WINDOWS_JUCE_DIR) \
		-DOMBRELO_LINUX_BUILD_DIR=$(abspath $(BUILD_DIR)) $(CMAKE_FLAGS)

windows: windows-configure
	cmake --build $(WINDOWS_DIR) --parallel $(JOBS) --target ombrelo_windows_zip

# The Windows VST3 is compared with the Linux one, so the Linux build makes that and its renderer.
test-windows: SETUP = test
test-windows: configure windows-configure
	cmake --build $(BUILD_DIR) --parallel $(JOBS) --target Ombrelo_VST3 ombrelo_vst3_render
	cmake --build $(WINDOWS_DIR) --parallel $(JOBS)
	ctest --test-dir $(WINDOWS_DIR) --output-on-failure --parallel $(JOBS)
