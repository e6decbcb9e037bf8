#!/usr/bin/env bash
# ctest entry of the page test: skipped (status 77) without node, chromium or
# the installed puppeteer-core (scripts/install-deps installs it).
set -euo pipefail
cd "$(dirname "$0")"
chromium="${CHROMIUM:-/usr/bin/chromium}"
if ! command -v node >/dev/null || [ ! -x "$chromium" ]; then
  echo "page test skipped: node or $chromium missing"
  exit 77
fi
if [ ! -d node_modules/puppeteer-core ]; then
  echo "page test skipped: run scripts/install-deps (npm ci in $(pwd))"
  exit 77
fi
exec node --test page.test.mjs
