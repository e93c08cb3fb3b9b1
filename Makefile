# Entry points: `make test` sets up, builds and runs every test; `make demo`
# runs the engine on this repository.
SHELL := /bin/bash
BUILD := build
ASAN_BUILD := build-asan
DEPS_ENV := $(BUILD)/deps.env

.PHONY: setup build test test-cpp test-python test-asan demo bench clean
.DEFAULT_GOAL := test

setup:
	@tools/setup.sh

# Configured again when the grammar set changes: it is then a new library.
$(BUILD)/build.ninja: CMakeLists.txt deps/deps.lock tools/grammars/CMakeLists.txt $(wildcard tools/grammars/patches/*.patch) | setup
	@source $(DEPS_ENV) && cmake -S . -B $(BUILD) -G Ninja -DTAVOLIN_DEPS_DIR="$$DEPS_DIR" \
	  -DTAVOLIN_GRAMMARS_DIR="$$GRAMMARS_DIR" -DPython3_EXECUTABLE="$$PYTHON" >/dev/null

build: setup $(BUILD)/build.ninja
	@cmake --build $(BUILD)

test-cpp: build
	@cd $(BUILD) && ctest --output-on-failure -j"$$(nproc)"

test-python: build
	@source $(DEPS_ENV) && PYTHONPATH=$(BUILD)/python "$$PYTHON" -m pytest -q tests/python

test: test-cpp test-python

# The C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: setup
	@source $(DEPS_ENV) && cmake -S . -B $(ASAN_BUILD) -G Ninja -DTAVOLIN_DEPS_DIR="$$DEPS_DIR" \
	  -DTAVOLIN_GRAMMARS_DIR="$$GRAMMARS_DIR" -DPython3_EXECUTABLE="$$PYTHON" -DTAVOLIN_SANITIZE=ON -DTAVOLIN_PYTHON_MODULE=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
	@cmake --build $(ASAN_BUILD) --target tavolin_tests
	@cd $(ASAN_BUILD) && ctest --output-on-failure -j"$$(nproc)"

demo: build
	@source $(DEPS_ENV) && PYTHONPATH=$(BUILD)/python "$$PYTHON" tools/demo.py .

bench: build
	@tools/setup.sh bench
	@source $(DEPS_ENV) && PYTHONPATH=$(BUILD)/python "$$PYTHON" bench/tokens.py $(BUILD)/bench/bench_tokens
	@$(BUILD)/bench/bench_graph
	@source $(DEPS_ENV) && "$$PYTHON" bench/parsers.py $(BUILD)/bench/bench_parsers
	@$(BUILD)/bench/bench_batch_reader
	@$(BUILD)/bench/bench_project_graph --synthetic 200000
	@$(BUILD)/bench/bench_project_graph .
	@source $(DEPS_ENV) && "$$PYTHON" bench/project_graph.py $(BUILD)/bench/bench_project_graph
	@$(BUILD)/bench/bench_candidates
	@$(BUILD)/bench/bench_scorers
	@$(BUILD)/bench/bench_selection
	@source $(DEPS_ENV) && "$$PYTHON" bench/parse_stage.py $(BUILD)/bench/bench_parse_stage
	@source $(DEPS_ENV) && "$$PYTHON" bench/analytics.py $(BUILD)/bench/bench_analytics
	@source $(DEPS_ENV) && "$$PYTHON" bench/scored_state.py $(BUILD)/bench/bench_scored_state
	@$(BUILD)/bench/bench_config_edges
	@source $(DEPS_ENV) && source $(BUILD)/bench.env && PYTHONPATH=$(BUILD)/python "$$PYTHON" bench/e2e.py \
	  $(BUILD)/bench/bench_project_graph --sources "$$BENCH_SOURCES" --peer "$$PEER_PYTHON"

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
