#!/usr/bin/env bash
# Builds the page and the engine's WebAssembly tests in their own build folder:
#   build_site.sh <source folder> <build folder>
set -euo pipefail
source_dir=$1
build_dir=$2
# Debian's emscripten finds its JavaScript parser only through NODE_PATH.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
emcmake cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVELQOR_WEB=ON -DVELQOR_WERROR=ON >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
