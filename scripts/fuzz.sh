#!/bin/sh
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each for a bounded time:
#   sh scripts/fuzz.sh [seconds [workers [target...]]]
# seconds: time per target (60 by default); workers: parallel fuzzing processes
# per target sharing one corpus (1 by default); targets: frontend, controller
# (both by default). RUNS=n also ends a target after n executions in all.
# SANITIZERS=undefined builds without AddressSanitizer (in build-fuzz-undefined), about twice as fast.
set -e
cd "$(dirname "$0")/.."
seconds=${1:-60}
workers=${2:-1}
[ $# -gt 2 ] && shift 2 || set --
targets=${*:-frontend controller}
for t in $targets; do
  case $t in frontend|controller) ;; *) echo "unknown target: $t" >&2; exit 2 ;; esac
done

sanitizers=${SANITIZERS:-address,undefined}
build=build-fuzz
[ "$sanitizers" = address,undefined ] || build=build-fuzz-$(echo "$sanitizers" | tr , -)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DQOR_BUILD_FUZZERS=ON -DQOR_BUILD_TESTS=OFF -DQOR_BUILD_BENCHMARKS=OFF -DQOR_FUZZ_SANITIZERS="$sanitizers"
for t in $targets; do cmake --build "$build" -j3 --target "${t}_fuzzer"; done

root=$PWD
fuzz=$root/DeviceHub/HubSystem/fuzz
# No fill of fresh allocations and a smaller quarantine: the same checks, fewer page faults.
export ASAN_OPTIONS="${ASAN_OPTIONS:-max_malloc_fill_size=0:quarantine_size_mb=64}"
for t in $targets; do
  # New inputs go to build-fuzz/corpus/<target>; the seeds in the source tree stay untouched.
  corpus=$root/build-fuzz/corpus/$t
  logs=$root/$build/logs/$t
  mkdir -p "$corpus" "$logs"
  rm -f "$logs"/*.log
  set -- -max_total_time="$seconds" -close_fd_mask=2 -rss_limit_mb=2048 -timeout=30 -artifact_prefix="$root/$build/$t-"
  [ -f "$fuzz/$t.dict" ] && set -- "$@" -dict="$fuzz/$t.dict"
  # Short inputs: a controller session needs a few hundred bytes, a burst of requests a few KB.
  case $t in controller) set -- "$@" -max_len=512 ;; frontend) set -- "$@" -max_len=8192 ;; esac
  # RUNS is shared out among the workers.
  [ -n "$RUNS" ] && set -- "$@" -runs=$(( (RUNS + workers - 1) / workers ))
  # Each worker is a process of its own; they share the corpus folder and log to fuzz-<n>.log
  # (one worker: main.log).
  [ "$workers" -gt 1 ] && set -- "$@" -jobs="$workers" -workers="$workers"
  echo "== $t: $seconds s, $workers worker(s), $sanitizers; logs in $build/logs/$t"
  (cd "$logs" && "$root/$build/DeviceHub/HubSystem/fuzz/${t}_fuzzer" "$@" "$corpus" "$fuzz/${t}_corpus" \
     > main.log 2>&1) || echo "== $t: the fuzzer stopped with a finding (see the logs)"
  # Totals over the workers, and each worker's last line (coverage, corpus, exec/s).
  files=$logs/main.log
  [ "$workers" -gt 1 ] && files=$(ls "$logs"/fuzz-*.log)
  # shellcheck disable=SC2086
  awk -v t="$t" '/^Done [0-9]+ runs/ {runs += $2; n++}
    END {printf "== %s: %d executions in %d worker(s)\n", t, runs, n}' $files
  # shellcheck disable=SC2086
  grep -h "DONE" $files || true
done
