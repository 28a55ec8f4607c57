#!/usr/bin/env bash
# Installs the Debian packages the build needs when they are missing, then
# configures and builds tarnlet and tarnlet-sim in ./build.
# Further package names given as arguments are installed along with them;
# --no-build first installs and builds nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

build=true
if [ "${1:-}" = "--no-build" ]; then
  build=false
  shift
fi

packages=(cmake g++ make libgtest-dev nlohmann-json3-dev libbenchmark-dev python3 "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# A name with an architecture (libc6:arm64) needs that architecture added
# to dpkg first; the package lists are read again after it.
foreign=()
for p in "${missing[@]}"; do
  case $p in
    *:*) arch=${p#*:}
      [ "$arch" = "$(dpkg --print-architecture)" ] ||
        dpkg --print-foreign-architectures | grep -qx "$arch" || foreign+=("$arch") ;;
  esac
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing ${missing[*]} ..." >&2
    export DEBIAN_FRONTEND=noninteractive
    for arch in $(printf '%s\n' "${foreign[@]}" | sort -u); do
      dpkg --add-architecture "$arch"
    done
    apt-get update -qq >&2
    apt-get install -y -qq "${missing[@]}" >&2
  else
    echo "Missing packages. Install them with:" >&2
    for arch in $(printf '%s\n' "${foreign[@]}" | sort -u); do
      echo "  sudo dpkg --add-architecture $arch" >&2
    done
    [ ${#foreign[@]} -eq 0 ] || echo "  sudo apt-get update" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
fi

$build || exit 0
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DTARNLET_WERROR=ON >/dev/null
cmake --build build -j"$jobs" >&2
