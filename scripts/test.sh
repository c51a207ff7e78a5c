#!/usr/bin/env bash
# Installs what is needed, builds with the tests, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh -DQM_BUILD_TESTS=ON
cd "${QM_BUILD_DIR:-build}"
ctest --output-on-failure -j "$(nproc)" --timeout 900
