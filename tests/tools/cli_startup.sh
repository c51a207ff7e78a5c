#!/usr/bin/env bash
# A conversion that needs no external picture converter starts none: ImageMagick is detected on
# first use, not by every process.
set -u
tool="$1"
sample="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkdir "$work/bin"
for name in magick convert identify; do
  printf '#!/bin/sh\ntouch "%s/started-%s"\necho "Version: ImageMagick 7"\n' "$work" "$name" > "$work/bin/$name"
  chmod +x "$work/bin/$name"
done
cp "$sample" "$work/in.idml"
PATH="$work/bin:$PATH" "$tool" "$work/in.idml" >/dev/null 2>"$work/err" || fail "conversion failed: $(cat "$work/err")"
[ -s "$work/in.docx" ] || fail "no DOCX written"
ls "$work"/started-* >/dev/null 2>&1 && fail "started $(ls "$work" | grep started- | tr '\n' ' ')"
echo ok
