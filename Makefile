# The commands the README promises. `make run` and `make test` set the machine up first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: setup configure build run test bench render clean

setup:
	bash scripts/setup.sh

configure: setup
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) --parallel $(JOBS)

run: build
	"$(BUILD_DIR)/Ombrelo_artefacts/Release/Standalone/Ombrelo"

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure --parallel $(JOBS)

bench: configure
	cmake --build $(BUILD_DIR) --parallel $(JOBS) --target ombrelo_bench
	"$(BUILD_DIR)/bench/ombrelo_bench"

render: configure
	cmake --build $(BUILD_DIR) --parallel $(JOBS) --target ombrelo_render
	@echo "built $(BUILD_DIR)/tools/ombrelo-render; see README.md"

clean:
	rm -rf $(BUILD_DIR)
