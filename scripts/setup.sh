#!/usr/bin/env bash
# Installs every Debian 12 package that building and testing tarvelin needs.
# Idempotent: packages already present are left alone, and apt is only
# touched when something is missing. Runs as root (or through sudo).
set -euo pipefail

PACKAGES=(
  build-essential cmake make pkg-config ccache git python3
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libyaml-dev libpugixml-dev libeigen3-dev libboost-dev
  libtbb-dev libopenblas-serial-dev
  zlib1g-dev liblz4-dev liblzma-dev libzstd-dev libsnappy-dev libbrotli-dev
  libssl-dev libarchive-dev libcurl4-openssl-dev ca-certificates
  libcairo2-dev librsvg2-dev libfreetype-dev libfontconfig-dev
  poppler-utils libxml2-utils
  python3-jsonschema  # the tests check the written workspaces against pyhf's own JSON schema
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
