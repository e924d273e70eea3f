#!/bin/sh
# Builds the load fuzzer and its seed generator into build-fuzz/ and, given a
# run time in seconds, fuzzes for that long with a number of workers.
#   fuzz/build.sh              build only
#   fuzz/build.sh 600          build and fuzz for 600 seconds with 2 workers
#   fuzz/build.sh 600 1        ... with 1 worker
# Needs clang++ with its sanitizer and libFuzzer runtimes (on Debian: clang
# and libclang-rt-<version>-dev, e.g. libclang-rt-14-dev), and xxd for
# fuzz/replay.sh.
#
# Two fuzzers are built. load_fuzzer, the one that fuzzes, has the address
# sanitizer and the undefined-behaviour sanitizer without its vptr check,
# which alone halves the speed; load_fuzzer_full has every check and replays
# the corpus after each run. The seed corpus is made by the engine itself
# (fuzz/make_seeds.cpp) in build-fuzz/seeds; inputs that add coverage go to
# build-fuzz/corpus, and inputs that fail (crashes, failed checks, leaks,
# time-outs) to build-fuzz/crashes. Workers run as forked jobs that go on
# after a failure, so one run collects every fault it meets; inputs that run
# long get less of the fuzzer's time. To look at one:
#   QV_FUZZ_TRACE=1 build-fuzz/load_fuzzer build-fuzz/crashes/crash-...
#   fuzz/minimize.py build-fuzz/load_fuzzer build-fuzz/crashes/crash-... small
#   fuzz/replay.sh fuzz/crashes/*.hex
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
out="$here/build-fuzz"
mkdir -p "$out/corpus" "$out/seeds" "$out/crashes"
cxx=${CXX:-clang++}
base="-std=c++17 -g -O2 -fno-omit-frame-pointer -Wall -Wextra -I$here/include -I$here/src"
fast="-fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=all"
full="-fsanitize=address,undefined -fno-sanitize-recover=all"

# Objects of the engine and the fuzz support, rebuilt when a source or any
# header is newer.
build_objects() {
  dir="$out/$1"
  mkdir -p "$dir"
  # Objects of sources that have gone (moved or removed) are dropped.
  for obj in "$dir"/*.o; do
    [ -f "$obj" ] || continue
    name=$(basename "$obj" .o)
    folder=${name%%_*}
    file=${name#*_}
    [ -f "$here/src/$folder/$file.cpp" ] || [ "$name" = "fuzz_fuzz_support" ] || rm -f "$obj"
  done
  for src in "$here"/src/*/*.cpp "$here"/fuzz/fuzz_support.cpp; do
    obj="$dir/$(basename "$(dirname "$src")")_$(basename "$src" .cpp).o"
    if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] ||
       [ -n "$(find "$here/include" "$here/src" "$here/fuzz" -name '*.h' -newer "$obj")" ]; then
      $cxx $base $2 -fsanitize=fuzzer-no-link -c "$src" -o "$obj"
    fi
  done
}
build_objects obj "$fast"
build_objects obj-full "$full"
$cxx $base $fast -fsanitize=fuzzer "$here/fuzz/load_fuzzer.cpp" "$out"/obj/*.o -o "$out/load_fuzzer"
$cxx $base $full -fsanitize=fuzzer "$here/fuzz/load_fuzzer.cpp" "$out"/obj-full/*.o \
  -o "$out/load_fuzzer_full"
$cxx $base $fast -fsanitize=fuzzer-no-link "$here/fuzz/make_seeds.cpp" "$out"/obj/*.o \
  -o "$out/make_seeds"
"$out/make_seeds" "$out/seeds"
if [ -n "$1" ]; then
  cd "$out"
  # A smaller quarantine, short allocation stacks and no fill of new blocks
  # double the speed; replays use the defaults.
  ASAN_OPTIONS=${ASAN_OPTIONS:-malloc_context_size=5:max_malloc_fill_size=0:quarantine_size_mb=32} \
  "$out/load_fuzzer" -fork="${2:-2}" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$1" -max_len=12288 -rss_limit_mb=2048 -timeout=3 \
    -entropic_scale_per_exec_time=1 -artifact_prefix="$out/crashes/" \
    "$out/corpus" "$out/seeds" || true
  echo "replaying the corpus with every check"
  for input in "$out"/corpus/* "$out"/seeds/*; do
    "$out/load_fuzzer_full" -timeout=10 "$input" > "$out/replay.log" 2>&1 ||
      echo "fails: $input: $(grep -a -m1 -E 'check failed|SUMMARY' "$out/replay.log")"
  done
  rm -f "$out/replay.log"
fi
