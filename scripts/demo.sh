#!/usr/bin/env bash
# Installs what is needed, builds, and converts the project's sample document with the
# command-line front. The DOCX lands beside a copy of the sample in build/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
mkdir -p build/demo
cp samples/textbook-sample.idml build/demo/
./build/tools/quillmere-convert build/demo/textbook-sample.idml
