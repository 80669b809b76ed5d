#!/usr/bin/env bash
# Installs the browser driver (puppeteer-core, which downloads no browser) from
# the committed lock file into a folder of the build:
#   install_driver.sh <folder>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$1"
cp "$here/package.json" "$here/package-lock.json" "$1/"
cd "$1"
# Nothing to do when the lock file has not changed since the last install.
if [ -f node_modules/.package-lock.json ] && cmp -s package-lock.json .installed-lock.json; then
  exit 0
fi
npm ci --no-audit --no-fund --loglevel=error
cp package-lock.json .installed-lock.json
