# The two commands of the README: `make run` and `make test`. Both install what
# is missing first, so a fresh Debian 12 machine needs nothing else.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test sanitize clean

all: build

deps:
	bash tools/install-deps.sh
	bash tools/install-npm.sh

configure: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	bash tools/run-dev.sh $(BUILD)

# Every test program runs on an X display and session bus of its own, so tests that
# need a window never pass for lack of one.
test: build
	bash tools/run-tests.sh $(BUILD) $(JOBS)

# Every test under AddressSanitizer + UBSan, then ThreadSanitizer (build-asan,
# build-tsan), and the desktop program once in each. On demand only.
SANITIZE_JOBS ?= 3
sanitize:
	bash tools/sanitize.sh $(SANITIZE_JOBS)

clean:
	rm -rf $(BUILD)
