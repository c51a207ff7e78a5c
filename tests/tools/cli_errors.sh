#!/usr/bin/env bash
# The command-line tool on inputs that cannot convert: the error texts, exit status 1, no crash.
set -u
tool="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

head -c 300 /dev/urandom | tr '\000PK' 'xyz' > "$work/noise.idml"
python3 - "$work/nodesign.idml" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("Stories/Story_u1.xml", "<Story/>")
PY

check() {  # input, expected stderr text
  out=$("$tool" "$1" 2>"$work/err"); status=$?
  [ "$status" -eq 1 ] || fail "$1: exit $status"
  [ "$out" = "error $1" ] || fail "$1: stdout '$out'"
  grep -qxF -- "$2" "$work/err" || fail "$1: stderr '$(cat "$work/err")' lacks '$2'"
}
check "$work/noise.idml" "$work/noise.idml is neither an IDML package nor an INDD/INDT file"
check "$work/missing.idml" "reading $work/missing.idml: No such file or directory (os error 2)"
check "$work/nodesign.idml" "parsing $work/nodesign.idml: designmap.xml is missing from the package"

# Several inputs: every file is tried, and the run fails when one does.
"$tool" "$work/missing.idml" "$work/noise.idml" >"$work/out" 2>/dev/null
[ $? -eq 1 ] || fail "several inputs: exit status"
[ "$(wc -l < "$work/out")" -eq 2 ] || fail "several inputs: one line per file"
"$tool" >/dev/null 2>&1; [ $? -eq 2 ] || fail "no input: usage status"
echo ok
