#!/usr/bin/env bash
# The programs as a game team installs them: `cmake --install` into a scratch prefix, and the
# Debian package that CPack builds installed with dpkg into a scratch root. Both must hold the
# programs (whose --version runs), their manual pages, the development loop, the starter game
# and the documents.
#   install-check.sh BUILD_DIR
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
programs=(brimble brimble-pack brimble-devserver brimble-notify)

check_tree() {  # ROOT PREFIX
  local root=$1 prefix=$2
  for p in "${programs[@]}"; do
    [ -x "$root$prefix/bin/$p" ] || { echo "missing $prefix/bin/$p"; exit 1; }
    version=$("$root$prefix/bin/$p" --version)
    [[ $version == "$p "[0-9]* ]] || { echo "$p --version printed '$version'"; exit 1; }
    page="$root$prefix/share/man/man1/$p.1"
    [ -s "$page" ] || { echo "missing the manual page $page"; exit 1; }
    # Every option the program's --help names is in its page.
    for option in $("$root$prefix/bin/$p" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
      grep -qF -- "${option//-/\\-}" "$page" || { echo "$page does not name $option"; exit 1; }
    done
  done
  for doc in README.md deploying.md settings-file.md; do
    [ -s "$root$prefix/share/doc/brimble/$doc" ] || { echo "missing the document $doc"; exit 1; }
  done
  # The development loop and the starter game with its settings and gate answer.
  [ -x "$root$prefix/bin/brimble-dev" ] || { echo "missing $prefix/bin/brimble-dev"; exit 1; }
  { "$root$prefix/bin/brimble-dev" 2>&1 || true; } | grep -qF "usage: brimble-dev GAME" || { echo "brimble-dev gives no usage"; exit 1; }
  for file in pack.json brimble.json gate.json files/lua/Main.lua files/lua/Launcher/Launcher.lua files/lua/Game/Game.lua; do
    [ -s "$root$prefix/share/brimble/starter/$file" ] || { echo "missing the starter's $file"; exit 1; }
  done
}

cmake --install "$build" --prefix "$scratch/prefix" >"$scratch/install.log"
check_tree "$scratch/prefix" ""
echo "cmake --install: ok"

(cd "$scratch" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/package") >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; exit 1; }
deb=$(ls "$scratch"/package/*.deb)
info=$(dpkg-deb --info "$deb")
[[ $info == *"Package: brimble"* ]] || { echo "$deb is not the brimble package"; exit 1; }
# The patches of the update pass need libzstd at run time.
[[ $info == *"libzstd1"* ]] || { echo "$deb does not depend on libzstd1"; exit 1; }
root="$scratch/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
# Its dependencies are installed on this machine, not in the scratch root's package list.
dpkg --root="$root" --log=/dev/null --force-not-root --force-depends -i "$deb" >"$scratch/dpkg.log" 2>&1 ||
  { cat "$scratch/dpkg.log"; exit 1; }
check_tree "$root" /usr
status=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' brimble)
[ "$status" = "install ok installed" ] || { echo "dpkg reports the package as '$status'"; exit 1; }
echo "Debian package $(basename "$deb"): installed into a scratch root, brimble --version: $("$root/usr/bin/brimble" --version)"
