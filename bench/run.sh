#!/bin/sh
# Builds the benchmarks in release mode and runs them: first the engine's
# microbenchmarks (qv_bench), then the Tcl comparison of Qvtcl and SQLite.
#
#   bench/run.sh [-n ROWS] [-r RUNS] [--micro | --tcl] [--sqlitesync MODE] [--bigopen 0|1]
#
#   -n ROWS          rows of the Tcl workloads (default 200000)
#   -r RUNS          runs of the Tcl workloads; the best time counts (default 3)
#   --micro          run only the microbenchmarks
#   --tcl            run only the Tcl comparison
#   --sqlitesync M   run both SQLite journals with "PRAGMA synchronous = M"
#                    (default: its own for the rollback journal, FULL for WAL)
#   --bigopen 0|1    with 1 (the default) the open workload also opens files
#                    of 50 x ROWS rows (10 million at the default ROWS)
#
# Environment: BENCH_BUILD_DIR (default <repo>/build-bench) is the build
# directory, BENCH_DATA_DIR (default a fresh temporary directory, removed at
# the end) where the datafiles go, BENCH_JOBS (default: the number of
# processors) the parallel jobs of the build, and QV_BENCH_ARGS extra
# arguments of qv_bench such as --benchmark_filter=Read.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${BENCH_BUILD_DIR:-$root/build-bench}
rows=200000
runs=3
micro=yes
tcl=yes
sync=""
bigopen=1

while [ $# -gt 0 ]; do
  case $1 in
    -n) rows=${2:?"-n needs a row count"}; shift 2 ;;
    -r) runs=${2:?"-r needs a number of runs"}; shift 2 ;;
    --micro) tcl=no; shift ;;
    --tcl) micro=no; shift ;;
    --sqlitesync) sync=${2:?"--sqlitesync needs a mode"}; shift 2 ;;
    --bigopen)
      case ${2:-} in
        0|1) bigopen=$2; shift 2 ;;
        *) echo "run.sh: --bigopen needs 0 or 1" >&2; exit 2 ;;
      esac ;;
    *) echo "run.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done

missing=""
need() { missing="$missing
  - $1"; }

command -v cmake >/dev/null 2>&1 || need "cmake (Debian package cmake)"
command -v c++ >/dev/null 2>&1 || need "a C++ compiler (Debian package g++)"
if [ "$micro" = yes ]; then
  if command -v dpkg-query >/dev/null 2>&1; then
    dpkg-query -W -f='${Status}' libbenchmark-dev 2>/dev/null | grep -q 'ok installed' ||
      need "Google Benchmark (Debian package libbenchmark-dev)"
  else
    ls /usr/lib/cmake/benchmark /usr/lib/*/cmake/benchmark /usr/local/lib/cmake/benchmark \
      >/dev/null 2>&1 || need "Google Benchmark (libbenchmark-dev)"
  fi
fi
if [ "$tcl" = yes ]; then
  if ! command -v tclsh >/dev/null 2>&1; then
    need "tclsh (Debian package tcl)"
  else
    # tclsh reading its commands from standard input exits with status 0
    # even when one fails; a script file makes a failure its exit status.
    probe=$(mktemp "${TMPDIR:-/tmp}/qvprobe.XXXXXX")
    echo 'package require sqlite3' >"$probe"
    tclsh "$probe" >/dev/null 2>&1 ||
      need "the sqlite3 Tcl package (Debian package libsqlite3-tcl)"
    rm -f "$probe"
  fi
  [ -e /usr/include/tcl.h ] || ls /usr/include/tcl*/tcl.h >/dev/null 2>&1 ||
    need "the Tcl headers to build Qvtcl (Debian package tcl-dev)"
fi
if [ -n "$missing" ]; then
  echo "run.sh: cannot run the benchmarks; missing:$missing" >&2
  echo "Install them (for example: apt-get install libbenchmark-dev libsqlite3-tcl tcl-dev) and run again." >&2
  exit 1
fi

jobs=${BENCH_JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$jobs"

if [ "$micro" = yes ]; then
  echo
  echo "== Engine microbenchmarks"
  # shellcheck disable=SC2086
  "$build/qv_bench" ${QV_BENCH_ARGS:-}
fi

if [ "$tcl" = yes ]; then
  pkgdir=$build/main/tcl
  if [ ! -f "$pkgdir/pkgIndex.tcl" ]; then
    echo "run.sh: the Qvtcl package was not built ($pkgdir/pkgIndex.tcl is missing)" >&2
    exit 1
  fi
  data=${BENCH_DATA_DIR:-}
  cleanup=no
  if [ -z "$data" ]; then
    data=$(mktemp -d "${TMPDIR:-/tmp}/qvbench.XXXXXX")
    cleanup=yes
  fi
  echo
  echo "== Qvtcl and SQLite from Tcl"
  status=0
  set -- -rows "$rows" -runs "$runs" -dir "$data" -bigopen "$bigopen"
  if [ -n "$sync" ]; then
    set -- "$@" -sqlitesync "$sync"
  fi
  TCLLIBPATH=$pkgdir tclsh "$here/tcl_bench.tcl" "$@" || status=$?
  if [ "$cleanup" = yes ]; then rm -rf "$data"; fi
  exit $status
fi
