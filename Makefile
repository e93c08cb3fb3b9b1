# Entry points: `make test` sets up, builds and runs every test; `make demo`
# runs the engine on this repository.
SHELL := /bin/bash
BUILD := build
ASAN_BUILD := build-asan
FUZZ_BUILD := build-fuzz
# Seconds per harness of a bounded fuzz run.
FUZZ_SECONDS ?= 20
DEPS_ENV := $(BUILD)/deps.env
# The benchmark's tree sizes (end to end, impact and hooks), the changes of the
# impact and hook runs (functions changed) and the cores of the polyglot edge run.
BENCH_SIZES ?= 250,1k,4k,16k,go15k,jvm4k,cpp4k,rust4k
IMPACT_CHANGES ?= 1,50
POLYGLOT_CORES ?= 1,all
# Python test workers: one per core, at most eight (each sanitized worker holds
# its own copy of the module's shadow memory).
PYTEST_JOBS ?= $(shell n=$$(nproc); echo $$(( n < 8 ? n : 8 )))

.PHONY: setup build test test-cpp test-python test-wheel test-asan test-python-asan fuzz demo bench clean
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
	@source $(DEPS_ENV) && PYTHONPATH=$(BUILD)/python "$$PYTHON" -m pytest -q -n $(PYTEST_JOBS) tests/python

# The wheel made from what the build compiled, installed into a fresh virtual
# environment and checked there with its stubs.
test-wheel: build
	@source $(DEPS_ENV) && "$$PYTHON" -m pytest -q -p no:cacheprovider tests/wheel

test: test-cpp test-python test-wheel

# One build under AddressSanitizer and UndefinedBehaviorSanitizer, optimised
# (a debug build makes the Python tests several times slower), serves the C++
# tests and the Python tests.
$(ASAN_BUILD)/build.ninja: CMakeLists.txt deps/deps.lock | setup
	@source $(DEPS_ENV) && cmake -S . -B $(ASAN_BUILD) -G Ninja -DTAVOLIN_DEPS_DIR="$$DEPS_DIR" \
	  -DTAVOLIN_GRAMMARS_DIR="$$GRAMMARS_DIR" -DPython3_EXECUTABLE="$$PYTHON" -DTAVOLIN_SANITIZE=ON >/dev/null

test-asan: setup $(ASAN_BUILD)/build.ninja
	@cmake --build $(ASAN_BUILD) --target tavolin_tests
	@cd $(ASAN_BUILD) && ctest --output-on-failure -j"$$(nproc)" -E '_NOT_BUILT$$'

# The Python tests against the sanitized module; the interpreter is not
# sanitized, so the sanitizer runtime is preloaded into it.
test-python-asan: setup $(ASAN_BUILD)/build.ninja
	@cmake --build $(ASAN_BUILD) --target _tavolin
	@source $(DEPS_ENV) && LD_PRELOAD="$$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libubsan.so)" \
	  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  PYTHONPATH=$(ASAN_BUILD)/python "$$PYTHON" -m pytest -q -p no:cacheprovider -n $(PYTEST_JOBS) tests/python

# The libFuzzer harnesses (clang), each run for FUZZ_SECONDS from its corpus.
fuzz: setup
	@source $(DEPS_ENV) && CC=clang-19 CXX=clang++-19 cmake -S . -B $(FUZZ_BUILD) -G Ninja -DTAVOLIN_DEPS_DIR="$$DEPS_DIR" \
	  -DTAVOLIN_GRAMMARS_DIR="$$GRAMMARS_DIR" -DPython3_EXECUTABLE="$$PYTHON" -DTAVOLIN_FUZZ=ON \
	  -DTAVOLIN_PYTHON_MODULE=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) --target fuzz_all
	@for harness in $(FUZZ_BUILD)/fuzz/fuzz_*; do \
	  name=$$(basename $$harness); corpus=$(FUZZ_BUILD)/corpus/$$name; mkdir -p $$corpus; \
	  echo "fuzz: $$name ($(FUZZ_SECONDS)s)"; \
	  ASAN_OPTIONS=detect_leaks=0 $$harness -max_total_time=$(FUZZ_SECONDS) -max_len=65536 -timeout=25 \
	    -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/ $$corpus fuzz/seeds 2>&1 | \
	    grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb|==[0-9]+==ERROR|SUMMARY|artifact_prefix)" || true; \
	  test $${PIPESTATUS[0]} -eq 0 || exit 1; \
	done

demo: build
	@source $(DEPS_ENV) && PYTHONPATH=$(BUILD)/python "$$PYTHON" tools/demo.py .

bench: build
	@tools/setup.sh bench
	@source $(DEPS_ENV) && PYTHONPATH=$(BUILD)/python "$$PYTHON" bench/tokens.py $(BUILD)/bench/bench_tokens
	@source $(DEPS_ENV) && PYTHONPATH=$(BUILD)/python "$$PYTHON" bench/hook_bounds.py
	@$(BUILD)/bench/bench_graph
	@source $(DEPS_ENV) && "$$PYTHON" bench/parsers.py $(BUILD)/bench/bench_parsers
	@$(BUILD)/bench/bench_batch_reader
	@$(BUILD)/bench/bench_project_graph --synthetic 200000
	@$(BUILD)/bench/bench_project_graph .
	@$(BUILD)/bench/bench_parse_overhead . 1 && $(BUILD)/bench/bench_parse_overhead . $$(nproc)
	@source $(DEPS_ENV) && "$$PYTHON" bench/project_graph.py $(BUILD)/bench/bench_project_graph
	@$(BUILD)/bench/bench_candidates
	@$(BUILD)/bench/bench_scorers
	@$(BUILD)/bench/bench_selection
	@source $(DEPS_ENV) && "$$PYTHON" bench/parse_stage.py $(BUILD)/bench/bench_parse_stage
	@source $(DEPS_ENV) && "$$PYTHON" bench/analytics.py $(BUILD)/bench/bench_analytics
	@source $(DEPS_ENV) && "$$PYTHON" bench/scored_state.py $(BUILD)/bench/bench_scored_state
	@$(BUILD)/bench/bench_config_edges
	@source $(DEPS_ENV) && source $(BUILD)/bench.env && "$$PYTHON" bench/polyglot.py \
	  $(BUILD)/bench/bench_project_graph --sources "$$BENCH_SOURCES" --cores $(POLYGLOT_CORES)
	@source $(DEPS_ENV) && source $(BUILD)/bench.env && PYTHONPATH=$(BUILD)/python "$$PYTHON" bench/impact.py \
	  --sources "$$BENCH_SOURCES" --sizes $(BENCH_SIZES) --changes $(IMPACT_CHANGES)
	@source $(DEPS_ENV) && source $(BUILD)/bench.env && PYTHONPATH=$(BUILD)/python "$$PYTHON" bench/families.py \
	  --sources "$$BENCH_SOURCES"
	@source $(DEPS_ENV) && source $(BUILD)/bench.env && PYTHONPATH=$(BUILD)/python "$$PYTHON" bench/e2e.py \
	  $(BUILD)/bench/bench_project_graph --sources "$$BENCH_SOURCES" --peer "$$PEER_PYTHON" --sizes $(BENCH_SIZES)
	@source $(DEPS_ENV) && source $(BUILD)/bench.env && PYTHONPATH=$(BUILD)/python "$$PYTHON" bench/repeat_request.py \
	  --sources "$$BENCH_SOURCES" --sizes $(BENCH_SIZES)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
