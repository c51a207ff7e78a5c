#!/usr/bin/env bash
# One command line, several files: a file whose effects hold numbers no picture can be drawn at
# (an inner shadow and a drop shadow of size inf or 1e300 on a placed picture) answers for
# itself, and the good file after it is still converted. Both modes.
set -u
tool="$1"
pictures="$2"  # the folder of pictures.idml and its Links
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cp -r "$pictures/Links" "$work/Links"
cp "$pictures/pictures.idml" "$work/good.idml"
for size in inf 1e300; do
  python3 - "$pictures/pictures.idml" "$work/shadow-$size.idml" "$size" <<'PY'
import sys, zipfile
source, target, size = sys.argv[1:]
effects = ('<TransparencySetting><InnerShadowSetting Applied="true" Size="%s" Distance="3"/>'
           '<DropShadowSetting Mode="Drop" Size="%s" XOffset="%s"/></TransparencySetting>') % (size, size, size)
with zipfile.ZipFile(source) as zin, zipfile.ZipFile(target, "w") as z:
    for info in zin.infolist():
        data = zin.read(info.filename)
        if info.filename.startswith("Spreads/"):
            data = data.replace(b'Name="red.png">', b'Name="red.png">' + effects.encode(), 1)
        z.writestr(info, data)
PY
done

for mode in "" --page-mode; do
  rm -f "$work"/*.docx
  (cd "$work" && "$tool" $mode shadow-inf.idml shadow-1e300.idml good.idml >out 2>err); status=$?
  [ $status -le 1 ] || fail "mode '$mode': exit status $status: $(cat "$work/err")"
  for f in shadow-inf shadow-1e300; do
    grep -qE "^(ok|error) $f.idml( |$)" "$work/out" || fail "mode '$mode': no answer for $f: $(cat "$work/out")"
  done
  grep -qE "^ok good.idml -> good.docx " "$work/out" || fail "mode '$mode': good file not converted: $(cat "$work/out")"
  [ -s "$work/good.docx" ] || fail "mode '$mode': good.docx not written"
  # The effect that cannot be drawn is reported, never counted as drawn.
  grep -q "red.png: gradient feather not applied (inner shadow size inf cannot be drawn)" "$work/out" ||
    fail "mode '$mode': the inner shadow left out without its warning"
  if [ -n "$mode" ] && grep -q "^  DOCX039 .* [1-9][0-9]* picture drop shadow(s) drawn" "$work/out"; then
    fail "a drop shadow of no finite size counted as drawn"
  fi
done
echo ok
