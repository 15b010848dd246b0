#!/bin/sh
# Installs the Debian packages the build and the tests need; does nothing when all are present.
set -e
pkgs="cmake make g++ pkg-config libopencv-dev libboost-system-dev libncurses-dev libmsgpack-cxx-dev \
libgtest-dev libgmock-dev libbenchmark-dev tmux"
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
fi
