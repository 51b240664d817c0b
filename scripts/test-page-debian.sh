#!/usr/bin/env bash
# The page with Debian 12's own Node.js 18 and npm, the oldest the page supports,
# beside the machine's own Node. apt-get downloads them, with what they need that
# the machine lacks, into a private folder (with package lists of its own, so the
# machine's are neither needed fresh nor changed). bwrap then shows that folder's
# usr/share/nodejs at /usr/share/nodejs, where Debian's node looks for the modules
# it does not bundle and where npm lives, and a private folder as
# app/ui/node_modules: there Debian's npm installs the lock file (npm ci), Vite
# builds the page into the private folder and Vitest runs the page's tests (with
# the program's command table when the main build made it). Nothing is left behind.
# Skipped, and passes, only where apt cannot reach the package lists.
# test.sh: runs without the main build
set -euo pipefail
shopt -s nullglob dotglob
root=$(cd "$(dirname "$0")/.." && pwd)
session_name=test-page-debian
# shellcheck source=preflight.sh
source "$root/scripts/preflight.sh"
need_tools apt-get apt-cache dpkg-query dpkg-deb bwrap
build=${BUILD_DIR:-$root/build}
ui="$root/app/ui"
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/debs" "$work/root" \
  "$work/node_modules"

apt_opts=(-o Dir::State::Lists="$work/lists" -o Dir::Cache="$work/cache"
  -o APT::Sandbox::User="$(id -un)")
lists_fetched=yes
apt-get -qq "${apt_opts[@]}" -o APT::Update::Error-Mode=any update || lists_fetched=""
version=$(apt-cache "${apt_opts[@]}" madison nodejs | awk -F' [|] ' '$2 ~ /^18[.]/ && !seen++ { print $2 }')
if [ -z "$version" ]; then
  if [ -z "$lists_fetched" ]; then
    echo "$session_name: skipped: apt cannot reach the package lists"
    exit 0
  fi
  echo "$session_name: the package lists offer no Node.js 18 (nodejs)"
  exit 1
fi

# What Debian's node and npm need, as apt would install them on an empty machine:
# fetched are those this machine lacks (its own libraries serve, at whatever
# version), and every one of Node's own or with files in /usr/share/nodejs (the
# private one hides the machine's).
owners=$(dpkg-query -S /usr/share/nodejs 2>/dev/null || true)
hidden=" $(sed 's/: \/.*//' <<<"$owners" | tr ',' '\n' | sed 's/^ *//; s/:.*//' | tr '\n' ' ') "
apt-get -s "${apt_opts[@]}" -o Dir::State::status=/dev/null \
  install --no-install-recommends "nodejs=$version" npm |
  awk -v hidden="$hidden" 'FNR == NR { if ($3 == "ii") have[$1] = $2; next }
    /^Inst / {
      v = $0; sub(/^[^(]*[(]/, "", v); sub(/ .*/, "", v)
      if (!($2 in have) || index(hidden, " " $2 " ") || $2 ~ /^(nodejs|npm|libnode[0-9]+)$/) print $2 "=" v
    }' <(dpkg-query -W -f='${Package} ${Version} ${db:Status-Abbrev}\n') - >"$work/packages"
mapfile -t packages <"$work/packages"
echo "fetching nodejs $version, npm and ${#packages[@]} packages in all"
(cd "$work/debs" && apt-get -qq "${apt_opts[@]}" download "${packages[@]}")
# Unpacked by four streams at once: one takes twice as long.
printf '%s\0' "$work"/debs/*.deb | xargs -0 -P4 -n 32 bash -o pipefail -c \
  'for deb; do dpkg-deb --fsys-tarfile "$deb"; done |
     tar -x --ignore-zeros -C "$0" --exclude=./usr/share/doc --exclude=./usr/share/man' "$work/root"
libnode=$(find "$work/root/usr/lib" -name 'libnode.so.*' -print -quit)
[ -n "$libnode" ] || { echo "$session_name: no libnode in the downloaded packages"; exit 1; }

# bwrap arguments that show SOURCE as DIR/NAME: a tmpfs over DIR takes the mount
# point (DIR/NAME need not exist, and nothing is made in the real DIR), and
# everything else in DIR is shown there as it is, read-only.
view=()
show_as() {
  local dir=$1 name=$2 source=$3 entry
  view+=(--tmpfs "$dir")
  for entry in "$dir"/*; do
    [ "$entry" = "$dir/$name" ] && continue
    if [ -L "$entry" ]; then
      view+=(--symlink "$(readlink "$entry")" "$entry")
    else
      view+=(--ro-bind "$entry" "$entry")
    fi
  done
  view+=(--bind "$source" "$dir/$name")
}
show_as /usr/share nodejs "$work/root/usr/share/nodejs"
show_as "$ui" node_modules "$work/node_modules"
debian() {
  PATH="$work/root/usr/bin:$PATH" LD_LIBRARY_PATH="$(dirname "$libnode")" \
    npm_config_cache="$work/npm-cache" npm_config_update_notifier=false \
    bwrap --dev-bind / / "${view[@]}" --chdir "$ui" "$@"
}

echo "Debian's node $(debian node --version) and npm $(debian npm --version)"
debian npm ci --no-audit --no-fund --loglevel=error
echo "building the page"
debian node node_modules/vite/bin/vite.js build --logLevel warn --outDir "$work/dist" --emptyOutDir
[ -s "$work/dist/index.html" ] || { echo "$session_name: the build wrote no index.html"; exit 1; }
table=()
if [ -x "$build/app/mirelanta_command_table" ]; then
  "$build/app/mirelanta_command_table" >"$work/command_table"
  table=(MIRELANTA_COMMAND_TABLE="$work/command_table")
else
  echo "no command table in $build: the contract tests skip"
fi
debian env "${table[@]}" node node_modules/vitest/vitest.mjs run
