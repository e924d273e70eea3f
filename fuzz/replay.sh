#!/bin/sh
# Replays reproducers kept as hex text (fuzz/crashes/*.hex, as written by
# fuzz/minimize.py): each is turned back into bytes and run through the load
# fuzzer with the change choice named in its "# QV_FUZZ_K=" line, and a run
# of more than 5 seconds counts as a time-out. Prints one line per
# reproducer and exits with 1 when any of them still fails. QV_FUZZ_TRACE=1
# in the environment shows every step.
#   fuzz/replay.sh [build-fuzz/load_fuzzer] fuzz/crashes/*.hex
here=$(cd "$(dirname "$0")/.." && pwd)
fuzzer="$here/build-fuzz/load_fuzzer"
case "$1" in
  *.hex) ;;
  *) fuzzer="$1"; shift ;;
esac
tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
status=0
for hex in "$@"; do
  choice=$(sed -n 's/^# QV_FUZZ_K=//p' "$hex")
  grep -v '^#' "$hex" | xxd -r -p > "$tmp"
  if QV_FUZZ_K=$choice "$fuzzer" -timeout=5 "$tmp" > "$tmp.log" 2>&1; then
    echo "$hex: passes"
  else
    echo "$hex: $(grep -a -m1 -E 'check failed|SUMMARY' "$tmp.log")"
    status=1
  fi
  rm -f "$tmp.log"
done
exit $status
