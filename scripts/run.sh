#!/bin/sh
# Installs what is missing, builds the service and the sample images, and starts the service in run/
# with the given arguments: sh scripts/run.sh [--noconsole] [-p PORT]
set -e
cd "$(dirname "$0")/.."
sh scripts/deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$jobs" --target QOR_STD make_sample_images
# The working folder: sample simulation images written afresh, grabbed images left in place.
mkdir -p run
build/DeviceHub/TestSupport/make_sample_images run
cd run
exec ../build/DeviceHub/HubSystem/QOR_STD "$@"
