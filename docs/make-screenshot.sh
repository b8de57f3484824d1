#!/usr/bin/env bash
# Makes docs/screenshot.png (the README shows it): the window at its opening
# size with a photo open, on a private Xvfb display without a window manager
# (so the window's outer size is its client area), cut from the root window.
#   docs/make-screenshot.sh [PHOTO] [BUILD]
#   (PHOTO: default the corpus's Dragonfly_by_Bolly.jpg)
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
PHOTO=${1:-/work/corpus/jpeg/Dragonfly_by_Bolly.jpg}
BUILD=$(cd "${2:-$HERE/../build}" && pwd)
for tool in "$BUILD/tamblor" Xvfb xdotool import convert; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (see scripts/packages.txt)" >&2; exit 1; }
done
WORK=$(mktemp -d)
DISPLAY_NUMBER=${DISPLAY_NUMBER:-97}
cleanup() {
  kill "${APP_PID:-}" "${X_PID:-}" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
Xvfb ":$DISPLAY_NUMBER" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
X_PID=$!
export DISPLAY=":$DISPLAY_NUMBER" QT_QPA_PLATFORM=xcb
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
# A scratch home: the settings file starts from its defaults.
export HOME="$WORK" XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/data"
cp "$PHOTO" "$WORK/"
"$BUILD/tamblor" "$WORK/$(basename "$PHOTO")" >/dev/null 2>&1 &
APP_PID=$!
WINDOW=$(xdotool search --sync --onlyvisible --pid "$APP_PID" | head -1)
sleep 2  # the photo is decoded and drawn
eval "$(xdotool getwindowgeometry --shell "$WINDOW")"
import -window root "$WORK/root.png"
convert "$WORK/root.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$HERE/screenshot.png"
echo "docs/screenshot.png: ${WIDTH} x ${HEIGHT}"
