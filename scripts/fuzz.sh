#!/bin/sh
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each for a bounded time:
#   sh scripts/fuzz.sh [seconds [workers [target...]]]
# seconds: time per target (60 by default); workers: parallel fuzzing processes
# per target sharing one corpus (1 by default); targets: frontend, controller
# (both by default). RUNS=n also ends a target after n executions in all.
set -e
cd "$(dirname "$0")/.."
seconds=${1:-60}
workers=${2:-1}
[ $# -gt 2 ] && shift 2 || set --
targets=${*:-frontend controller}
for t in $targets; do
  case $t in frontend|controller) ;; *) echo "unknown target: $t" >&2; exit 2 ;; esac
done

cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DQOR_BUILD_FUZZERS=ON -DQOR_BUILD_TESTS=OFF -DQOR_BUILD_BENCHMARKS=OFF
for t in $targets; do cmake --build build-fuzz -j3 --target "${t}_fuzzer"; done

fuzz=DeviceHub/HubSystem/fuzz
# No fill of fresh allocations and a smaller quarantine: the same checks, fewer page faults.
export ASAN_OPTIONS="${ASAN_OPTIONS:-max_malloc_fill_size=0:quarantine_size_mb=64}"
for t in $targets; do
  # New inputs go to build-fuzz/corpus/<target>; the seeds in the source tree stay untouched.
  mkdir -p "build-fuzz/corpus/$t"
  set -- -max_total_time="$seconds" -close_fd_mask=2 -rss_limit_mb=2048 -artifact_prefix="build-fuzz/$t-"
  [ -f "$fuzz/$t.dict" ] && set -- "$@" -dict="$fuzz/$t.dict"
  # Short inputs: a controller session needs a few hundred bytes, a burst of requests a few KB.
  case $t in controller) set -- "$@" -max_len=512 ;; frontend) set -- "$@" -max_len=8192 ;; esac
  [ -n "$RUNS" ] && set -- "$@" -runs="$RUNS"
  # Several workers: libFuzzer's fork mode, which merges what they find and counts all executions.
  [ "$workers" -gt 1 ] && set -- "$@" -fork="$workers"
  echo "== $t: $seconds s, $workers worker(s); log in build-fuzz/$t.log"
  "build-fuzz/$fuzz/${t}_fuzzer" "$@" "build-fuzz/corpus/$t" "$fuzz/${t}_corpus" 2>&1 | tee "build-fuzz/$t.log"
done
