# The two set-up commands of the README, and the steps between.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build test demo bench format format-check clean sanitize tsan fuzz fuzz-configure fuzz-build fuzz-tests

deps:
	@tools/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Outside tools come from Debian's folders, as tools/install-deps installs them.
test: build
	@cd $(BUILD) && PATH=/usr/sbin:/usr/bin:/sbin:/bin ctest -j $(JOBS) --output-on-failure --timeout 60

# The demo's programs alone, so that it starts without waiting for every test and benchmark.
DEMO_TARGETS = valtric-mac-cli valtric_skill_bundle valtric-desktop valtric-phone valtric-demo-phone

demo: configure
	@cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_TARGETS)
	@tools/demo $(BUILD)

bench: build
	@tools/run-bench $(BUILD)

# Sanitizer suites and fuzzing, built with clang in folders of their own.
CLANG = CC=clang-14 CXX=clang++-14
SANITIZER_FLAGS = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVALTRIC_BUILD_BENCH=OFF
SANITIZER_TEST = PATH=/usr/sbin:/usr/bin:/sbin:/bin ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/cmake/lsan.supp \
	TSAN_OPTIONS=second_deadlock_stack=1:suppressions=$(CURDIR)/cmake/tsan.supp ctest -j $(JOBS) --output-on-failure --timeout 120
# MODULES limits the suite to the modules whose names match (a regular expression; write $ as $$),
# e.g. make tsan MODULES=^pelorus_.
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
SECONDS ?= 60

sanitize: deps
	@$(CLANG) cmake -S . -B $(ASAN_BUILD) $(SANITIZER_FLAGS) -DVALTRIC_SANITIZE=address \
		$(if $(MODULES),-DVALTRIC_TESTED_MODULES='$(MODULES)') >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && $(SANITIZER_TEST)

tsan: deps
	@$(CLANG) cmake -S . -B $(TSAN_BUILD) $(SANITIZER_FLAGS) -DVALTRIC_SANITIZE=thread \
		$(if $(MODULES),-DVALTRIC_TESTED_MODULES='$(MODULES)') >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target valtric_tests
	@cd $(TSAN_BUILD) && $(SANITIZER_TEST)

# The fuzz folder (clang, ASan+UBSan, libFuzzer's coverage) holds the whole tree: every program,
# library, the companion, the benchmarks and every module's tests, over one set of objects.
# fuzz-build builds the fuzz targets and what they link only (enough for make fuzz); fuzz-tests
# builds all of it, so clang compiles every source of the tree, and runs the tests of the modules
# matching MODULES (all when empty), e.g. make fuzz-tests MODULES=^pelorus_.
fuzz-configure: deps
	@$(CLANG) cmake -S . -B $(FUZZ_BUILD) $(SANITIZER_FLAGS) -DVALTRIC_FUZZ=ON -DVALTRIC_BUILD_BENCH=ON \
		-DVALTRIC_BUILD_TESTS=ON -DVALTRIC_TESTED_MODULES=. >/dev/null

fuzz-build: fuzz-configure
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets

fuzz-tests: fuzz-configure
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@cd $(FUZZ_BUILD) && $(SANITIZER_TEST) $(if $(MODULES),-L '$(MODULES)')

# Every fuzz target for SECONDS over its corpus (TARGETS picks some), e.g. make fuzz SECONDS=600.
fuzz: fuzz-build
	@tools/run-fuzz $(FUZZ_BUILD) $(SECONDS) $(TARGETS)

format:
	@git ls-files '*.cpp' '*.hpp' '*.h' '*.c' | xargs clang-format-14 -i

# Every source file in the one style; names the files that are not.
format-check: deps
	@git ls-files '*.cpp' '*.hpp' '*.h' '*.c' | xargs clang-format-14 --dry-run -Werror

clean:
	@rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
