# Convenience front end over CMake. Every target that builds first installs
# any missing Debian prerequisite (tools/prereqs.sh).
#   make demo    - build everything and run the Tcl demo on a real datafile
#   make test    - build everything and run all tests
#   make asan    - the same tests built with AddressSanitizer and UBSan
#   make tsan    - the same tests built with ThreadSanitizer
#   make install - install the Tcl package where tclsh finds it
#   make bench   - run the benchmarks (needs libbenchmark-dev, libsqlite3-tcl)
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build demo test asan tsan install bench clean prereqs

all: build

prereqs:
	@tools/prereqs.sh

build/Makefile: | prereqs
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: prereqs build/Makefile
	cmake --build build -j $(JOBS)

demo: build
	TCLLIBPATH=$(CURDIR)/build/tcl tclsh tcl/demo.tcl

install: build
	cmake --install build

bench:
	bench/run.sh

test: build
	cd build && ctest --output-on-failure -j $(JOBS)

build-asan/Makefile: | prereqs
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON

asan: prereqs build-asan/Makefile
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

build-tsan/Makefile: | prereqs
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_TSAN=ON

tsan: prereqs build-tsan/Makefile
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf build build-asan build-tsan build-bench
