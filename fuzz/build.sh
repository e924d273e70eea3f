#!/bin/sh
# Builds the load fuzzer with clang (libFuzzer, AddressSanitizer, UBSan) into
# build-fuzz/ and, given a run time in seconds, runs it on a copy of the
# corpus in tests/persist/data/corpus. New inputs that add coverage go to
# build-fuzz/corpus; merge the useful small ones back by hand. Damaged files
# may declare millions of rows without bytes behind them, so a single input
# can take seconds under the sanitizers: the time-out is generous.
#   fuzz/build.sh            build only
#   fuzz/build.sh 300        build and fuzz for 300 seconds
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
out="$here/build-fuzz"
mkdir -p "$out/obj" "$out/corpus"
flags="-std=c++17 -g -O1 -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all"
for src in "$here"/src/*/*.cpp; do
  obj="$out/obj/$(basename "$(dirname "$src")")_$(basename "$src" .cpp).o"
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ]; then
    clang++ $flags -I"$here/include" -I"$here/src" -c "$src" -o "$obj"
  fi
done
clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$here/include" -I"$here/src" "$here/fuzz/load_fuzzer.cpp" "$out"/obj/*.o \
  -o "$out/load_fuzzer"
if [ -n "$1" ]; then
  cp -n "$here"/tests/persist/data/corpus/* "$out/corpus/" 2>/dev/null || true
  "$out/load_fuzzer" -max_total_time="$1" -max_len=8192 -rss_limit_mb=2048 \
    -timeout=60 "$out/corpus"
fi
