#!/usr/bin/env bash
# Installs what building and testing Mirelanta needs on Debian 12. Idempotent:
# packages already present are left alone and apt is only asked when one is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libsqlite3-dev nlohmann-json3-dev libicu-dev libfmt-dev libssl-dev
  libpng-dev libjpeg62-turbo-dev libwebp-dev libzip-dev libbrotli-dev
  libgtest-dev libgmock-dev libbenchmark-dev clang
  libclang-rt-14-dev  # fuzzer and sanitizer runtime of clang (only recommended by clang)
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
