#!/bin/sh
# Writes the gzipped man page of a program from its --help text.
# Usage: man-page.sh PROGRAM "ONE-LINE DESCRIPTION" VERSION OUT.1.gz
set -eu
program="$1"
name="$2"
version="$3"
out="$4"
page="${out%.gz}"
mkdir -p "$(dirname "$out")"
# The help texts are UTF-8 Chinese: in the default C locale help2man would
# turn every such character into "?".
help2man --locale=C.UTF-8 --no-info --no-discard-stderr --version-string="$version" --name="$name" \
  --output="$page" "$program"
# Chinese lines have no spaces for groff to break at: allow a break after the
# punctuation (\: is a break point that prints nothing). Bytes, so any locale.
LC_ALL=C sed -i -e 's/，/，\\:/g' -e 's/；/；\\:/g' -e 's/。/。\\:/g' -e 's/、/、\\:/g' -e 's/：/：\\:/g' "$page"
gzip -9nf "$page"
