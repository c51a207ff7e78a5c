#!/usr/bin/env bash
# One command line, inputs of one name: a document beside its IDML export and its template write
# one DOCX each, the later ones under their full file name plus ".docx"; nothing the command
# line wrote earlier is replaced, and an input that failed wrote nothing to keep. A later command
# line replaces the outputs as usual.
set -u
tool="$1"
pictures="$2"  # the folder of pictures.idml and its Links
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cp -r "$pictures/Links" "$work/Links"
# The same document under different names, each with its own text (the reader goes by the bytes,
# not the extension).
for name in same.idml same.indd same.indt later.indd; do
  python3 - "$pictures/pictures.idml" "$work/$name" "text of $name" <<'PY'
import sys, zipfile
source, target, text = sys.argv[1:]
with zipfile.ZipFile(source) as zin, zipfile.ZipFile(target, "w") as z:
    for info in zin.infolist():
        data = zin.read(info.filename)
        if info.filename.startswith("Stories/"):
            data = data.replace(b"Linked pictures", text.encode())
        z.writestr(info, data)
PY
done
echo "not a package" > "$work/later.idml"
echo "old" > "$work/same.docx"  # from an earlier run: replaced

text_of() { unzip -p "$work/$1" word/document.xml | grep -o "text of [a-z.]*" | head -1; }

(cd "$work" && "$tool" same.idml same.indd same.indt same.indd later.idml later.indd >out 2>err); status=$?
[ $status -eq 1 ] || fail "exit status $status, not 1: $(cat "$work/err")"
expected="ok same.idml -> same.docx
ok same.indd -> same.indd.docx
ok same.indt -> same.indt.docx
error same.indd
error later.idml
ok later.indd -> later.docx"
got=$(grep -E '^(ok|error) ' "$work/out" | sed -E 's/ source=.*//')
[ "$got" = "$expected" ] || fail "result lines:
$got
expected:
$expected"
grep -qx "writing same.indd.docx: an earlier input of this run wrote this file" "$work/err" ||
  fail "the third same.indd without its error: $(cat "$work/err")"
for pair in same.idml:same.docx same.indd:same.indd.docx same.indt:same.indt.docx later.indd:later.docx; do
  f=${pair%%:*} out=${pair#*:}
  [ "$(text_of "$out")" = "text of $f" ] || fail "$out holds '$(text_of "$out")', not the text of $f"
done
[ ! -e "$work/later.idml.docx" ] || fail "a failed input left an output"

# A new command line is a new run: its output replaces the earlier run's.
(cd "$work" && "$tool" same.indd >out 2>err) || fail "second run: $(cat "$work/err")"
grep -q "^ok same.indd -> same.docx " "$work/out" || fail "second run: $(cat "$work/out")"
[ "$(text_of same.docx)" = "text of same.indd" ] || fail "second run did not replace same.docx"
echo ok
