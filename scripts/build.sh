#!/usr/bin/env bash
# Configures and builds QuillMere into build/ (Release with debug info). Extra arguments go to
# CMake, e.g. scripts/build.sh -DQM_SANITIZE=ON. QM_TARGET names the one target to build (and what
# it needs) instead of everything.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${QM_BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$BUILD_DIR" -j "$(nproc)" ${QM_TARGET:+--target "$QM_TARGET"}
