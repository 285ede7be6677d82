#!/usr/bin/env bash
# The desktop registration in a throw-away home: the entry runs this build for tarvelin:// links,
# the handler line replaces an older one and keeps the user's other lines, a second run changes
# nothing, and a path the entry cannot carry is refused.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config"

mkdir -p "$home/my build/host" "$XDG_CONFIG_HOME"
printf '#!/bin/sh\n' >"$home/my build/host/tarvelin"
chmod +x "$home/my build/host/tarvelin"
cat >"$XDG_CONFIG_HOME/mimeapps.list" <<'LIST'
[Default Applications]
text/html=firefox.desktop
x-scheme-handler/tarvelin=old-tarvelin.desktop

[Added Associations]
image/png=eog.desktop
LIST

"$root/scripts/register-desktop" "$home/my build/host/tarvelin"
entry="$XDG_DATA_HOME/applications/ro.ostek.tarvelin.desktop"
grep -qx "Exec=\"$home/my build/host/tarvelin\" %u" "$entry" || fail "Exec line: $(grep Exec= "$entry")"
grep -qx 'MimeType=x-scheme-handler/tarvelin;' "$entry" || fail "MimeType line"
[ -s "$XDG_DATA_HOME/icons/hicolor/128x128/apps/ro.ostek.tarvelin.png" ] || fail "icon"
expected='[Default Applications]
text/html=firefox.desktop
x-scheme-handler/tarvelin=ro.ostek.tarvelin.desktop

[Added Associations]
image/png=eog.desktop'
[ "$(cat "$XDG_CONFIG_HOME/mimeapps.list")" = "$expected" ] || fail "mimeapps.list: $(cat "$XDG_CONFIG_HOME/mimeapps.list")"

"$root/scripts/register-desktop" "$home/my build/host/tarvelin"
[ "$(cat "$XDG_CONFIG_HOME/mimeapps.list")" = "$expected" ] || fail "a second run changed mimeapps.list"

# No list yet: one is made with the section.
rm "$XDG_CONFIG_HOME/mimeapps.list"
"$root/scripts/register-desktop" "$home/my build/host/tarvelin"
[ "$(cat "$XDG_CONFIG_HOME/mimeapps.list")" = $'[Default Applications]\nx-scheme-handler/tarvelin=ro.ostek.tarvelin.desktop' ] ||
  fail "new mimeapps.list: $(cat "$XDG_CONFIG_HOME/mimeapps.list")"

mkdir -p "$home/a\$b/host"
cp "$home/my build/host/tarvelin" "$home/a\$b/host/tarvelin"
if "$root/scripts/register-desktop" "$home/a\$b/host/tarvelin" 2>/dev/null; then fail "a path with \$ was accepted"; fi
grep -q "my build" "$entry" || fail "a refused path replaced the entry"
echo "register-desktop: 1 passed, 0 failed"
