#!/usr/bin/env bash
# Installs what building and testing Mirelanta needs on Debian 12. Idempotent:
# packages already present are left alone and apt is only asked when one is missing.
#
# Every program the scripts (scripts/, bench/) and the test helpers
# (tests/desktop/) run comes from a package below, or from Debian's required
# set, which even a minimal system has (coreutils, findutils, grep, sed, tar,
# mawk, util-linux, mount, dpkg, apt).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libsqlite3-dev nlohmann-json3-dev libicu-dev libfmt-dev libssl-dev
  libpng-dev libjpeg62-turbo-dev libwebp-dev libzip-dev libbrotli-dev
  libgtest-dev libgmock-dev libbenchmark-dev clang
  libclang-rt-14-dev  # fuzzer and sanitizer runtime of clang (only recommended by clang)
  libgtk-3-dev libwebkit2gtk-4.1-dev
  xvfb xauth x11-utils dbus-x11
  # the desktop: clipboard, hotkey, pasting, tray and notifications
  libx11-dev libxfixes-dev libxcb-xfixes0-dev libxtst-dev libxcb-xtest0-dev
  libayatana-appindicator3-dev libnotify-dev
  # text recognition: the engine and the seven languages the program supports
  tesseract-ocr tesseract-ocr-ukr tesseract-ocr-eng tesseract-ocr-deu tesseract-ocr-spa
  tesseract-ocr-fra tesseract-ocr-ita tesseract-ocr-rus
  # the desktop test rig: a window manager that speaks EWMH, clipboard and key
  # tools, fake desktop services on a private bus, fonts for the page's scripts
  openbox xclip xdotool python3-dbusmock python3-gi gir1.2-gtk-3.0 fonts-dejavu-core tzdata
  # the scripts' own tools: /usr/bin/python3, dbus-run-session, pgrep (the web
  # processes of the program under test)
  python3 dbus-daemon procps
  # the Debian package: the icon's sizes rendered from its SVG, the libraries'
  # package names (dpkg-shlibdeps), hardening flags (dpkg-buildflags), and its checks
  # (openbox's session autostart reads desktop entries with python3-xdg)
  librsvg2-bin dpkg-dev lintian desktop-file-utils python3-xdg
  # the page's check with Debian's own Node.js and npm, shown their files in a
  # mount namespace of their own beside the machine's Node
  bubblewrap
)
# The page is built with Node.js and npm; a machine that already has them
# (possibly from another source) keeps its own.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi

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

# The page's tools need Node.js 18.19 or newer (app/ui/package.json "engines").
node_version=$(node --version)
if ! printf '%s\n' v18.19.0 "$node_version" | sort -V -C; then
  echo "the page needs Node.js 18.19 or newer; $(command -v node) is $node_version: put a newer one first on PATH" >&2
  exit 1
fi

# The page's packages, exactly as package-lock.json records them; skipped while
# node_modules matches the lock file.
root=$(cd "$(dirname "$0")/.." && pwd)
ui="$root/app/ui"
if [ ! -f "$ui/node_modules/.package-lock.json" ] || [ "$ui/package-lock.json" -nt "$ui/node_modules/.package-lock.json" ]; then
  echo "installing the page's packages (npm ci)"
  (cd "$ui" && npm ci --no-audit --no-fund --loglevel=error)
fi
