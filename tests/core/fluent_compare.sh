#!/bin/sh
# Formats the Fluent test corpus with the JavaScript Fluent runtime and with our formatter
# and fails on any difference.
# Usage: fluent_compare.sh <@fluent/bundle folder> <fluent_corpus_driver> <corpus folder>
# Exits 77 (skipped) when node or the npm package is missing.
set -u
package=$1 driver=$2 corpus=$3
node=$(command -v node) || { echo "SKIP: node is not installed, so the Fluent corpus cannot be compared"; exit 77; }
if [ ! -f "$package/esm/index.js" ]; then
  echo "SKIP: @fluent/bundle is missing at $package (scripts/setup installs it)"
  exit 77
fi
out=$(mktemp -d) || exit 1
trap 'rm -rf "$out"' EXIT
"$node" "$(dirname "$0")/fluent_oracle.mjs" "$package" "$corpus" > "$out/expected" || { echo "the node oracle failed"; exit 1; }
"$driver" "$corpus" > "$out/actual" || { echo "fluent_corpus_driver failed"; exit 1; }
# Lines: expected (node) first, ours second.
diff -u "$out/expected" "$out/actual" || exit 1
echo "$(wc -l < "$out/expected") lines match @fluent/bundle"
