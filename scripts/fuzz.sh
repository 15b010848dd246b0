#!/bin/sh
# Builds the frontend fuzzer with clang and runs it for a bounded time: sh scripts/fuzz.sh [seconds]
set -e
cd "$(dirname "$0")/.."
seconds=${1:-60}
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DQOR_BUILD_FUZZERS=ON -DQOR_BUILD_TESTS=OFF -DQOR_BUILD_BENCHMARKS=OFF
cmake --build build-fuzz -j3 --target frontend_fuzzer
mkdir -p build-fuzz/corpus
# New inputs go to build-fuzz/corpus; the seeds in the source tree stay untouched.
build-fuzz/DeviceHub/HubSystem/fuzz/frontend_fuzzer -max_total_time="$seconds" -close_fd_mask=2 \
  -rss_limit_mb=2048 -artifact_prefix=build-fuzz/ build-fuzz/corpus DeviceHub/HubSystem/fuzz/corpus
