# Two entry points: `make demo` and `make test`. Both install what the build
# needs (scripts/setup.sh) and configure; `make demo` then builds the
# executable alone (with the pool module it loads), `make test` everything,
# the test programs included.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# A machine that had no ccache before set-up has nothing cached: its first
# build is faster with precompiled headers and unity batches (chosen when the
# cache is disabled at configure time) than through an empty cache.
ifeq ($(shell command -v ccache),)
export CCACHE_DISABLE := 1
endif

.PHONY: setup configure build build-tarvelin demo test plots install clean

setup:
	bash scripts/setup.sh

configure: setup
	cmake -S . -B "$(BUILD_DIR)" $(CMAKE_FLAGS)

build: configure
	cmake --build "$(BUILD_DIR)" -j $(JOBS)

build-tarvelin: configure
	cmake --build "$(BUILD_DIR)" -j $(JOBS) --target tarvelin

demo: build-tarvelin
	bash scripts/demo.sh "$(BUILD_DIR)/src/cli/tarvelin"

test: build
	cd "$(BUILD_DIR)" && ctest --output-on-failure -j $(JOBS)

# One example artifact of every plot kind, rendered to $(BUILD_DIR)/plots as
# SVG, PNG and PDF.
plots: configure
	cmake --build "$(BUILD_DIR)" -j $(JOBS) --target render_examples
	"$(BUILD_DIR)/tools/render-examples/render_examples" examples/artifacts "$(BUILD_DIR)/plots"

# Installs the executable, its pool module, the Python stand-in package and
# the baseline gate's comparison script and schema under $(PREFIX) (bin/ and
# share/tarvelin/). Paths are quoted: PREFIX and BUILD_DIR may hold spaces.
PREFIX ?= /usr/local
install: build-tarvelin
	cmake --install "$(BUILD_DIR)" --prefix "$(PREFIX)"

clean:
	rm -rf "$(BUILD_DIR)"
