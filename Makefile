# The two commands of the README: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
# The C++ tests wait more than they compute (child programs, sockets, bounded polls), so twice
# as many run at once as compile at once.
CTEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
CMAKE_FLAGS ?=

.PHONY: run test build setup web core test-core test-web bench clean format format-check

setup:
	@bash scripts/setup.sh --window --browser

web: setup
	@npm run build --silent

core: setup
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

build: web
	@$(MAKE) --no-print-directory core

run: build
	@bash scripts/run.sh $(BUILD)/orrinvale-crm

# The program embeds the web build, so the page is built before the program (as for run):
# the window test then checks the real interface, not the stand-in page. The C++ sources
# are checked against .clang-format first.
test-core: build
	@bash scripts/check_format.sh
	@cd $(BUILD) && CRM_TEST_REAL_PAGE=1 ctest --output-on-failure -j $(CTEST_JOBS)

# ESLint over the web, the kit and the scripts; the kit is type-checked on its own (the
# web's type check runs in its build).
test-web: build
	@npm run lint --silent
	@npm run typecheck --silent
	@npm test --silent
	@bash scripts/e2e.sh

test: test-core test-web

bench:
	@bash scripts/bench.sh

# The C++ sources in the style of .clang-format: rewrite them, or only check them.
format:
	@bash scripts/check_format.sh --fix

format-check:
	@bash scripts/check_format.sh

clean:
	rm -rf $(BUILD) dist
