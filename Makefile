# The two set-up commands of the README, and the steps between.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build test demo bench format clean

deps:
	@tools/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Outside tools come from Debian's folders, as tools/install-deps installs them.
test: build
	@cd $(BUILD) && PATH=/usr/sbin:/usr/bin:/sbin:/bin ctest -j $(JOBS) --output-on-failure --timeout 60

demo: build
	@tools/demo $(BUILD)

bench: build
	@tools/run-bench $(BUILD)

format:
	@git ls-files '*.cpp' '*.hpp' '*.h' '*.c' | xargs clang-format-14 -i

clean:
	@rm -rf $(BUILD)
