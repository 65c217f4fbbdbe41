#!/usr/bin/env bash
# Puts the MCP client driver and its pinned packages (from the npm registry) in the build tree;
# npm runs again only when the lock file changed.
set -euo pipefail
source_dir=$1
dest=$2
mkdir -p "$dest"
cp "$source_dir/package.json" "$source_dir/package-lock.json" "$source_dir/client.mjs" "$dest/"
stamp="$dest/node_modules/.installed-lock.json"
if ! cmp -s "$dest/package-lock.json" "$stamp"; then
  (cd "$dest" && npm ci --no-audit --no-fund --loglevel=error </dev/null)
  cp "$dest/package-lock.json" "$stamp"
fi
