# Convenience front end over CMake.
#   make demo  - build and run the demo program
#   make test  - build everything and run all tests
#   make asan  - the same tests built with AddressSanitizer and UBSan
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build demo test asan clean

all: build

build/Makefile:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: build/Makefile
	cmake --build build -j $(JOBS)

demo: build
	./build/qv_demo

test: build
	cd build && ctest --output-on-failure -j $(JOBS)

build-asan/Makefile:
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON

asan: build-asan/Makefile
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf build build-asan
