#!/usr/bin/env bash
# Every corpus document and every committed fixture, converted in flow and page mode, gives a
# DOCX whose WordprocessingML parts validate against the ISO/IEC 29500 transitional schemas.
# Conversions run in parallel; the validator runs once over all the outputs.
#   schema_check.sh CONVERTER VALIDATOR INPUT...
# Each input is copied with the folders beside it (linked pictures, document fonts), so nothing is
# written next to the originals. A document the converter refuses is listed and left out (other
# tests judge conversions); one that converts must validate.
set -u
tool=$(readlink -f "$1")
validator=$2
shift 2
command -v xmllint >/dev/null || { echo "FAIL: xmllint is not installed (libxml2-utils)"; exit 1; }
[ -f "$validator" ] || { echo "FAIL: no validator at $validator"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

n=0
for input in "$@"; do
  for mode in flow page; do
    n=$((n + 1))
    dir="$work/$n"
    mkdir -p "$dir"
    cp "$input" "$dir"/
    for sub in "$(dirname "$input")"/*/; do [ -d "$sub" ] && cp -r "$sub" "$dir"/; done
    printf '%s\t%s\t%s\n' "$dir" "$(basename "$input")" "$mode"
  done
done > "$work/jobs"

convert_one() {
  local dir=$1 name=$2 mode=$3 flag=""
  [ "$mode" = page ] && flag=--page-mode
  (cd "$dir" && timeout 300 "$tool" $flag "$name" > convert.log 2>&1) ||
    echo "not converted ($mode): $name: $(grep -v '^error ' "$dir/convert.log" | head -n 1)"
}
export -f convert_one
export tool
xargs -P "$(nproc)" -L 1 -d '\n' bash -c 'IFS=$'"'"'\t'"'"' read -r d f m <<< "$0"; convert_one "$d" "$f" "$m"' < "$work/jobs"

# Name each output by its input and mode, so the validator's lines say which document failed.
mkdir -p "$work/out"
while IFS=$'\t' read -r dir name mode; do
  docx="$dir/${name%.*}.docx"
  [ -f "$docx" ] && mv "$docx" "$work/out/${name%.*}.$mode.$(basename "$dir").docx"
done < "$work/jobs"
count=$(find "$work/out" -name '*.docx' | wc -l)
[ "$count" -gt 0 ] || { echo "FAIL: no document converted"; exit 1; }

if ! python3 "$validator" "$work/out"/*.docx > "$work/report" 2>&1; then
  grep -v '^ok ' "$work/report" | sed "s|$work/out/||" | head -n 60
  echo "FAIL: $(grep -c '^FAIL' "$work/report") of $count outputs break the schemas"
  exit 1
fi
echo "$count outputs of $# documents validate in both modes"
