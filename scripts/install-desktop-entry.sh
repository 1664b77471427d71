#!/usr/bin/env bash
# Registers the built program for the user as the handler of quorin: deep links: a desktop entry
# com.quorin.desktop.desktop with MimeType=x-scheme-handler/quorin, made the default handler.
# Usage: scripts/install-desktop-entry.sh [PROGRAM] (default: the program in build/).
set -euo pipefail
cd "$(dirname "$0")/.."
binary="${1:-$PWD/build/src/quorin}"
apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
entry="$apps/com.quorin.desktop.desktop"
mkdir -p "$apps"
cat >"$entry" <<ENTRY
[Desktop Entry]
Type=Application
Name=Quorin
Comment=Quorin desktop shell
Exec="$binary" %u
Icon=$PWD/build/config/icons/128x128.png
Terminal=false
Categories=Utility;
MimeType=x-scheme-handler/quorin;
StartupWMClass=quorin
ENTRY
desktop-file-validate "$entry"
update-desktop-database "$apps" 2>/dev/null || true
xdg-mime default com.quorin.desktop.desktop x-scheme-handler/quorin 2>/dev/null || true
