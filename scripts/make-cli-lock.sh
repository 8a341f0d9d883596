#!/usr/bin/env bash
# Makes the npm lock file of the store platform's CLI that the runtime install
# compiles in (libs/shopify/cli-lock/), for one CLI version:
#
#   bash scripts/make-cli-lock.sh VERSION [DEST]
#
# DEST defaults to libs/shopify/cli-lock. It writes DEST/package.json (the
# text the install writes, for VERSION) and DEST/package-lock.json, resolved by
# the tools cache's Node.js 22 and npm (scripts/install-shopify-cli.sh fills
# it) with no user or global npm configuration, so every package keeps its
# `resolved` address and integrity. Nothing is installed; no package script runs.
# The version compiled into the program is runtime::CLI_VERSION: change it to
# the same VERSION when the lock changes.
set -euo pipefail

VERSION=${1:?usage: make-cli-lock.sh VERSION [DEST]}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
DEST=${2:-$ROOT/libs/shopify/cli-lock}
TOOLS=${QM_TOOLS_CACHE:-$ROOT/build/.tools}

if [ ! -x "$TOOLS/node/bin/node" ] || [ ! -f "$TOOLS/npm/bin/npm-cli.js" ]; then
  bash "$ROOT/scripts/install-shopify-cli.sh" "$TOOLS"
fi

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cat >"$WORK/package.json" <<JSON
{
  "name": "quillmark-shopify-cli",
  "private": true,
  "description": "The Shopify CLI version Quillmark installs into its own runtime (npm ci from package-lock.json).",
  "dependencies": {
    "@shopify/cli": "$VERSION"
  }
}
JSON
(
  cd "$WORK"
  env -u NPM_CONFIG_USERCONFIG -u NPM_CONFIG_GLOBALCONFIG \
    npm_config_userconfig="$WORK/no-user-npmrc" npm_config_globalconfig="$WORK/no-global-npmrc" \
    npm_config_registry=https://registry.npmjs.org/ npm_config_cache="$TOOLS/npm-cache" \
    PATH="$TOOLS/node/bin:$PATH" \
    "$TOOLS/node/bin/node" "$TOOLS/npm/bin/npm-cli.js" install --package-lock-only --ignore-scripts \
    --no-audit --no-fund --no-update-notifier --loglevel=error >/dev/null
)
mkdir -p "$DEST"
cp "$WORK/package.json" "$DEST/package.json"
cp "$WORK/package-lock.json" "$DEST/package-lock.json"
echo "[cli-lock] @shopify/cli $VERSION locked in $DEST"
