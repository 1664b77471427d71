#!/usr/bin/env bash
# Installs the built program into an installation that its updater can update (docs/updates.md):
# ROOT/versions/<version>/{release.json,bin/quorin,lib/...} and ROOT/current pointing at it.
# Prints the program to run. Usage: scripts/install-local.sh [BUILD_DIR] [ROOT]
set -euo pipefail
build=${1:-build}
root=${2:-${QUORIN_INSTALL_ROOT:-$HOME/.local/lib/quorin}}
version=$(sed -n 's/^QUORIN_APP_VERSION:STRING=//p' "$build/CMakeCache.txt")
platform="linux-$(uname -m)"
[ -n "$version" ] || { echo "no QUORIN_APP_VERSION in $build/CMakeCache.txt" >&2; exit 1; }

mkdir -p "$root/versions"
staging=$(mktemp -d "$root/.staging-XXXXXX")
trap 'rm -rf "$staging"' EXIT
mkdir -p "$staging/new/bin"
chmod 0755 "$staging/new"
install -m 0755 "$build/src/quorin" "$staging/new/bin/quorin"
# The page layout helper of text recognition; the bridge looks for it next to the program.
install -m 0755 "$build/vision_bridge/quorin-ocr-layout" "$staging/new/bin/quorin-ocr-layout"
# The text recognition bridge is a shared library; the program looks for it in ../lib.
mkdir -p "$staging/new/lib"
install -m 0644 "$build/vision_bridge/libvision_bridge.so" "$staging/new/lib/"
# The web process extension that takes large answers as bytes: the program loads the folder
# lib/web-extensions of its installation, which holds nothing else.
mkdir -p "$staging/new/lib/web-extensions"
install -m 0644 "$build/src/desktop/web-extensions/libquorin_web_extension.so" \
  "$staging/new/lib/web-extensions/"
printf '{"version":"%s","platform":"%s"}\n' "$version" "$platform" > "$staging/new/release.json"

# A rebuilt version replaces the folder of the same version.
if [ -e "$root/versions/$version" ]; then
  mv -T "$root/versions/$version" "$staging/replaced"
fi
mv -T "$staging/new" "$root/versions/$version"
ln -sfn "versions/$version" "$root/.link-$$"
mv -T "$root/.link-$$" "$root/current"
echo "$root/current/bin/quorin"
