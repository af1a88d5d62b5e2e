# Top-level commands. `make test` and `make demo` install what is missing,
# configure, build and run.

BUILD_DIR ?= build
BUILD_TYPE ?= Debug
RELEASE_DIR ?= build-release
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 60

.PHONY: deps configure build test demo clean fuzz sanitize format bench

deps:
	@scripts/install-deps.sh

$(BUILD_DIR)/build.ninja: | deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	  -DCMAKE_CXX_COMPILER=$$(command -v clang++-19 || command -v g++) \
	  -DCMAKE_C_COMPILER=$$(command -v clang-19 || command -v gcc) \
	  $(CMAKE_FLAGS)

configure: $(BUILD_DIR)/build.ninja

build: deps configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The demo runs the compiler as users do: an optimised build of the two
# programs it needs, in the Release folder the benchmarks share.
demo: deps
	$(MAKE) configure BUILD_DIR=$(RELEASE_DIR) BUILD_TYPE=Release
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target korvex_compiler korvex_make_demo_model
	@scripts/demo.sh $(RELEASE_DIR)

bench: deps
	$(MAKE) build BUILD_DIR=$(RELEASE_DIR) BUILD_TYPE=Release
	@for b in $(RELEASE_DIR)/bench/*_bench; do [ -x "$$b" ] && "$$b"; done; true

sanitize:
	@scripts/install-deps.sh --sanitize
	$(MAKE) test BUILD_DIR=build-asan CMAKE_FLAGS=-DKORVEX_SANITIZE=ON

fuzz:
	@scripts/install-deps.sh --fuzz
	$(MAKE) build BUILD_DIR=build-fuzz CMAKE_FLAGS="-DKORVEX_FUZZ=ON -DKORVEX_SANITIZE=ON"
	@scripts/fuzz.sh build-fuzz $(FUZZ_SECONDS)

format:
	@git ls-files '*.cc' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR) $(RELEASE_DIR) build-asan build-fuzz
