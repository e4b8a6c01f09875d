#!/bin/sh
# npm_setup.sh DIR - puppeteer-core (the DevTools protocol client the
# browser tests drive Debian's Chromium with) into DIR/node_modules, by
# name and version from the npm registry, once.  It downloads no browser
# (PUPPETEER_SKIP_DOWNLOAD).  npm itself comes with Debian's `npm` package;
# where node came from elsewhere with its own npm, that one serves (Debian's
# would conflict with it), so the package is installed here only when no
# npm is found at all.
set -e
dir=$1
version=24.43.1              # the newest puppeteer-core that runs on node 18 and 20
[ -n "$dir" ] || { echo "usage: npm_setup.sh DIR" >&2; exit 2; }
stamp="$dir/node_modules/puppeteer-core/package.json"
if [ -f "$stamp" ] && grep -q "\"version\": \"$version\"" "$stamp"; then
  exit 0
fi
if ! command -v npm >/dev/null 2>&1; then
  if [ "$(id -u)" -eq 0 ]; then sudo=; else sudo=sudo; fi
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq npm
fi
mkdir -p "$dir"
cd "$dir"
# A folder of its own: npm looks no further up for a package.json.
[ -f package.json ] || echo '{ "name": "moxu-browser-tests", "private": true }' > package.json
PUPPETEER_SKIP_DOWNLOAD=1 npm install --no-save --no-audit --no-fund --loglevel=error \
  "puppeteer-core@$version"
