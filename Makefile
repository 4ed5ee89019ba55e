# The two entry points of the README, plus the pieces they are made of.
#   make demo   build, install the plug-ins for the current user, render the demo
#   make test   build and run every test (unit, sanitizers, bounded fuzzing)

BUILD      ?= build
SAN_BUILD  ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc)
DEMO_DIR   ?= out
FUZZ_SECONDS ?= 60

CMAKE_COMMON := -G Ninja -DCMAKE_BUILD_TYPE=Release

# What the main job builds: the three plug-in formats it installs and the renderer it runs.
PRODUCT_TARGETS := VQ6_VST3 VQ6_LV2 VQ6_CLAP vq6-render

.PHONY: demo test bootstrap bootstrap-tests product build install test-unit test-sanitize test-fuzz clean

demo: product install
	mkdir -p $(DEMO_DIR)
	$(BUILD)/tools/vq6-render/vq6-render --plugin $(HOME)/.clap/VQ-6.clap \
	  --demo $(DEMO_DIR)/demo.wav --set depth=1 --set wave=0.5 --plot $(DEMO_DIR)/demo.png
	@echo "demo written to $(DEMO_DIR)/demo.wav and $(DEMO_DIR)/demo.png"

test: test-unit test-sanitize test-fuzz

bootstrap:
	@tools/bootstrap.sh

bootstrap-tests:
	@tools/bootstrap.sh --tests

# A first configure for the main job leaves tests and benchmarks out (their
# libraries are test packages); the test build turns them on in the same folder.
$(BUILD)/build.ninja: | bootstrap
	cmake -S . -B $(BUILD) $(CMAKE_COMMON) -DVQ6_BUILD_TESTS=OFF -DVQ6_BUILD_BENCH=OFF

product: bootstrap $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target $(PRODUCT_TARGETS)

build: bootstrap-tests
	cmake -S . -B $(BUILD) $(CMAKE_COMMON) -DVQ6_BUILD_TESTS=ON -DVQ6_BUILD_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS)

install: product
	tools/install-plugins.sh $(BUILD)

# A 24-bit screen large enough for the editor at twice its size.
XVFB_SCREEN ?= -screen 0 1600x1400x24

test-unit: build
	xvfb-run -a -s "$(XVFB_SCREEN)" ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 900

# The engine alone under AddressSanitizer + UndefinedBehaviorSanitizer, and
# the concurrency tests under ThreadSanitizer.
test-sanitize: bootstrap-tests
	tools/sanitize.sh $(SAN_BUILD) $(JOBS)

test-fuzz: bootstrap-tests
	tools/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(JOBS)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(FUZZ_BUILD)
