# Top-level commands. `make test` and `make demo` install what is missing,
# configure, build and run.

BUILD_DIR ?= build
BUILD_TYPE ?= Debug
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

demo: build
	@scripts/demo.sh $(BUILD_DIR)

bench: deps
	$(MAKE) build BUILD_DIR=build-release BUILD_TYPE=Release
	@for b in build-release/bench/*_bench; do [ -x "$$b" ] && "$$b"; done; true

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
	rm -rf $(BUILD_DIR) build-release build-asan build-fuzz
