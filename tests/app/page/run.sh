#!/usr/bin/env bash
# Runs the page tests: installs playwright-core (no browser download; Debian's chromium is used)
# into the given folder from the committed lock file, then runs node's test runner.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
npm_dir=${1:?usage: run.sh NPM_DIR}
mkdir -p "$npm_dir"
npm_dir=$(cd "$npm_dir" && pwd)
mkdir -p "$npm_dir"
if ! cmp -s "$here/package-lock.json" "$npm_dir/package-lock.json" || [ ! -d "$npm_dir/node_modules/playwright-core" ]; then
  cp "$here/package.json" "$here/package-lock.json" "$npm_dir/"
  (cd "$npm_dir" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi
export QM_NPM_DIR="$npm_dir"
export QM_UI_DIR="$here/../../../ui"
exec node --test --test-reporter=tap "$here/page.test.mjs"
