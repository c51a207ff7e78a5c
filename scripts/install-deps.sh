#!/usr/bin/env bash
# Installs everything QuillMere needs to build, test and check its output on Debian 12.
# Idempotent: packages already present are left alone by apt.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang-16 libclang-rt-16-dev
  # libraries the engine links
  libpugixml-dev zlib1g-dev libpcre2-dev nlohmann-json3-dev libicu-dev
  libfreetype-dev libpng-dev libturbojpeg0-dev libtiff-dev liblcms2-dev libgs-dev
  libpoppler-private-dev libcurl4-openssl-dev libsodium-dev
  # the default CMYK profile compiled into the program (JapanColor2011Coated.icc, non-free)
  icc-profiles
  # the external image converter of the converter chain and its tests
  imagemagick
  # desktop shell; page assets are Brotli-compressed at build time (Brotli's archives also serve
  # FreeType's in the statically linked quillmere-convert)
  libwebkit2gtk-4.1-dev libgtk-3-dev libbrotli-dev libssl-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # checking output: DOCX -> PDF -> text/pictures, fonts for rendering
  libreoffice-writer-nogui libreoffice-math-nogui poppler-utils
  # the schema check of every output (shared/tools/ooxml): Python 3 and xmllint
  python3 libxml2-utils
  fonts-noto-cjk fonts-nanum fonts-dejavu-core
  xvfb xauth
  # the page's tests: Debian's Chromium driven by playwright-core (no browser download)
  chromium
)

# icc-profiles lives in Debian's non-free component: add that component for the Debian archive
# already configured (same address and suites), in a file of our own.
add_non_free() {
  local list=/etc/apt/sources.list.d/quillmere-non-free.sources
  [ -e "$list" ] && return 0
  local uris="" suites="" keyring=""
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    # deb822: the first stanza whose address is the Debian archive (not its security archive).
    IFS=$'\t' read -r uris suites keyring < <(awk '
      function flush() { if (!done && u != "" && u !~ /security/) { print u "\t" s "\t" k; done = 1 } u = s = k = "" }
      /^[[:space:]]*$/ { flush(); next }
      /^URIs:/ { sub(/^URIs:[[:space:]]*/, ""); u = $0 }
      /^Suites:/ { sub(/^Suites:[[:space:]]*/, ""); s = $0 }
      /^Signed-By:/ { sub(/^Signed-By:[[:space:]]*/, ""); k = $0 }
      END { flush() }
    ' /etc/apt/sources.list.d/debian.sources)
  elif [ -f /etc/apt/sources.list ]; then
    read -r uris suites < <(awk '$1 == "deb" && $2 !~ /security/ && $2 ~ /debian/ { print $2, $3; exit }' /etc/apt/sources.list)
  fi
  if [ -z "$uris" ] || [ -z "$suites" ]; then
    echo "install-deps: no Debian archive found to add the non-free component to" >&2
    return 1
  fi
  {
    echo "Types: deb"
    echo "URIs: $uris"
    echo "Suites: $suites"
    echo "Components: non-free"
    if [ -n "$keyring" ]; then echo "Signed-By: $keyring"; fi
  } | $SUDO tee "$list" >/dev/null
  NEED_UPDATE=1
}

NEED_UPDATE=0
if ! dpkg-query -W -f='${Status}' icc-profiles 2>/dev/null | grep -q "install ok installed"; then
  add_non_free
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# Node.js with npm for the page's tests. A Node.js from elsewhere that brings its own npm is kept.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ "${#missing[@]}" -gt 0 ] || [ "$NEED_UPDATE" -eq 1 ]; then
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# mammoth, a second DOCX reader the round-trip tests use, into the checkout's node_modules.
(cd "$(dirname "$0")/.." && npm install --no-save --no-audit --no-fund mammoth@1 >/dev/null) ||
  echo "install-deps: mammoth not installed; the round-trip tests will skip it" >&2
