# The two commands of the README: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: run test build setup web core test-core test-web bench clean

setup:
	@bash scripts/setup.sh --window --browser

web: setup
	@npm run build --silent

core: setup
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

build: web core

run: build
	@bash scripts/run.sh $(BUILD)/orrinvale-crm

test-core: core
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-web: web core
	@npm test --silent
	@bash scripts/e2e.sh

test: test-core test-web

bench:
	@bash scripts/bench.sh

clean:
	rm -rf $(BUILD) dist
