#!/usr/bin/env bash
# Installs what is needed, builds the command-line front (only it: no tests, no desktop
# program), and converts the project's sample document with it. The DOCX lands beside a copy of
# the sample in build/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
QM_TARGET=quillmere-convert ./scripts/build.sh
mkdir -p build/demo
cp samples/textbook-sample.idml build/demo/
./build/tools/quillmere-convert build/demo/textbook-sample.idml
