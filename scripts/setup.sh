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

# Another package manager (unattended-upgrades on a fresh machine, a second
# terminal) may hold apt's locks for a while: wait for them, bounded, rather
# than fail at once. dpkg's lock is waited for by apt itself; the lists lock
# that `apt-get update` takes is retried here within the same bound.
LOCK_WAIT="${TARVELIN_SETUP_LOCK_WAIT:-600}"
APT=($SUDO apt-get -o "DPkg::Lock::Timeout=$LOCK_WAIT")

retry_while_locked() {
  local deadline=$((SECONDS + LOCK_WAIT)) log
  log="$(mktemp)"
  until "$@" 2>"$log"; do
    if ! grep -qi "could not get lock\|unable to lock\|is another process using it" "$log" ||
       [ "$SECONDS" -ge "$deadline" ]; then
      cat "$log" >&2
      rm -f "$log"
      return 1
    fi
    echo "setup: waiting for another package manager to release apt's lock" >&2
    sleep 5
  done
  cat "$log" >&2
  rm -f "$log"
}

retry_while_locked "${APT[@]}" update -qq
retry_while_locked "${APT[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
