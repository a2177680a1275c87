#!/usr/bin/env bash
# Installs the Debian packages the engine, its tests and its tools need; with the argument "fuzz",
# also clang and its libFuzzer runtime for the fuzz targets (tools/run-fuzzers.sh).
# Does nothing (and needs no network) when everything is already present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  libsdl2-dev libepoxy-dev libegl-dev libgl-dev libegl-mesa0 libgl1-mesa-dri
  libluajit-5.1-dev libzip-dev libexpat1-dev libtinyxml2-dev libstb-dev
  libvorbis-dev libogg-dev libopenal-dev libbullet-dev
  glslang-dev glslang-tools spirv-tools libspirv-cross-c-shared-dev libmd-dev
  libgtest-dev libgmock-dev libbenchmark-dev libtinygltf-dev
  libx11-dev zip unzip xvfb xauth xdotool locales fonts-dejavu-core python3
)

install_missing() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

install_missing "${PACKAGES[@]}"

if [ "${1:-}" = "fuzz" ]; then
  install_missing clang
  # libFuzzer and the sanitizer runtimes come with the runtime package of clang's own version, which
  # clang only recommends.
  install_missing "libclang-rt-$(clang -dumpversion | cut -d. -f1)-dev"
fi

# Tests read numbers under a German locale to prove the engine's reader ignores LC_NUMERIC.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
  grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen >/dev/null
fi
