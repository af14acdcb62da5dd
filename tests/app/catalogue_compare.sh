#!/bin/sh
# Formats every message of the app's catalogues, in every language, with the JavaScript Fluent
# runtime and with our formatter, and fails on any difference.
# Usage: catalogue_compare.sh <@fluent/bundle folder> <fluent_corpus_driver> <locales folder>
set -u
package=$1 driver=$2 locales=$3
here=$(cd "$(dirname "$0")" && pwd)
corpus=$(mktemp -d) || exit 1
trap 'rm -rf "$corpus"' EXIT
python3 "$here/catalogue_corpus.py" "$locales" "$corpus" || { echo "making the corpus failed"; exit 1; }
sh "$here/../core/fluent_compare.sh" "$package" "$driver" "$corpus"
