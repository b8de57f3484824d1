#!/usr/bin/env bash
# The Debian package: built with CPack from this build folder when the one there
# is missing or older than what goes into it, unpacked with dpkg-deb -x (no root
# needed), its file list and control fields checked, and the unpacked
# tamblor-batch run: --version and one conversion.
#   deb_package.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
version=$3
package=the-image-tamblor
id=org.tamblor.ImageTamblor

for tool in dpkg-deb dpkg-shlibdeps cpack djpeg; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/packages.txt)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tamblor-deb-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

arch=$(dpkg --print-architecture)
deb="$build/${package}_${version}_${arch}.deb"
stale=
if [ ! -f "$deb" ]; then
  stale="not there"
elif [ -n "$(find "$build/tamblor" "$build/tamblor-batch" "$source_dir/packaging" \
                 "$source_dir/cmake/packaging.cmake" -newer "$deb" -print -quit)" ]; then
  stale="older than its contents"
fi
if [ -n "$stale" ]; then
  echo "building the package ($deb is $stale)"
  (cd "$build" && cpack -G DEB --config CPackConfig.cmake -B "$work/cpack" >"$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log" >&2; echo "FAIL: cpack failed" >&2; exit 1; }
  deb="$work/cpack/${package}_${version}_${arch}.deb"
  [ -f "$deb" ] || { cat "$work/cpack.log" >&2; echo "FAIL: cpack made no ${deb##*/}" >&2; exit 1; }
fi
echo "package: $deb"

fail=0
check() {  # check DESCRIPTION ACTUAL EXPECTED
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1: got '$2', expected '$3'" >&2
    fail=1
  fi
}

# Control fields.
field() { dpkg-deb --field "$deb" "$1"; }
check "Package" "$(field Package)" "$package"
check "Version" "$(field Version)" "$version"
check "Architecture" "$(field Architecture)" "$arch"
check "Section" "$(field Section)" "graphics"
[ -n "$(field Maintainer)" ] || { echo "FAIL: no Maintainer" >&2; fail=1; }
description=$(field Description)
[ "$(echo "$description" | wc -l)" -ge 3 ] || { echo "FAIL: no long description" >&2; fail=1; }
# Computed dependencies: the libraries both programs are linked with.
depends=$(field Depends)
for library in libjpeg62-turbo libpng16-16 libtiff6 libopenjp2-7 libqt6widgets6 libc6 libstdc++6; do
  grep -q "\b$library\b" <<<"$depends" || { echo "FAIL: Depends lacks $library: $depends" >&2; fail=1; }
done

# The file list: exactly these files.
root="$work/root"
dpkg-deb -x "$deb" "$root"
expected=$(cat <<LIST
usr/bin/tamblor
usr/bin/tamblor-batch
usr/share/applications/$id.desktop
usr/share/doc/$package/changelog.gz
usr/share/doc/$package/copyright
usr/share/icons/hicolor/128x128/apps/$id.png
usr/share/icons/hicolor/16x16/apps/$id.png
usr/share/icons/hicolor/24x24/apps/$id.png
usr/share/icons/hicolor/256x256/apps/$id.png
usr/share/icons/hicolor/32x32/apps/$id.png
usr/share/icons/hicolor/48x48/apps/$id.png
usr/share/icons/hicolor/64x64/apps/$id.png
usr/share/icons/hicolor/scalable/apps/$id.svg
usr/share/man/man1/tamblor-batch.1.gz
usr/share/man/man1/tamblor.1.gz
usr/share/metainfo/$id.metainfo.xml
LIST
)
actual=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
expected=$(echo "$expected" | LC_ALL=C sort)
if [ "$actual" != "$expected" ]; then
  echo "FAIL: the package's file list differs:" >&2
  diff <(echo "$expected") <(echo "$actual") | grep '^[<>]' | sed 's/^</  missing:/; s/^>/  unexpected:/' >&2 || true
  fail=1
fi
# Every entry is world-readable, programs and folders also executable, all owned by root.
bad_modes=$(dpkg-deb -c "$deb" | awk '
  $2 != "root/root" { print "owner " $2 ": " $6; next }
  /^d/ && $1 != "drwxr-xr-x" { print $1 ": " $6; next }
  /^-/ && $6 ~ /usr\/bin\// && $1 != "-rwxr-xr-x" { print $1 ": " $6; next }
  /^-/ && $6 !~ /usr\/bin\// && $1 != "-rw-r--r--" { print $1 ": " $6 }')
[ -z "$bad_modes" ] || { echo "FAIL: unusual owners or modes:" >&2; echo "$bad_modes" >&2; fail=1; }

# Contents: gzipped man pages carrying the version, icons of their sizes, the
# entry starting the installed program, the release entry of this version.
for page in tamblor tamblor-batch; do
  text=$(gzip -dc "$root/usr/share/man/man1/$page.1.gz") || { echo "FAIL: $page.1.gz is no gzip file" >&2; fail=1; }
  grep -q "The Image Tamblor $version" <<<"${text%%$'\n'*}" || { echo "FAIL: $page.1 header lacks $version" >&2; fail=1; }
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES EXAMPLES; do
    grep -q "^\.SH \"\{0,1\}$section\"\{0,1\}$" <<<"$text" || { echo "FAIL: $page.1 has no $section section" >&2; fail=1; }
  done
done
for size in 16 24 32 48 64 128 256; do
  png="$root/usr/share/icons/hicolor/${size}x${size}/apps/$id.png"
  dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{ print $3 * 256 + $4 "x" $7 * 256 + $8 }')
  check "size of the ${size}px icon" "$dims" "${size}x${size}"
done
check "Exec of the desktop entry" "$(sed -n 's/^Exec=//p' "$root/usr/share/applications/$id.desktop")" "tamblor %F"
changelog_version=$(gzip -dc "$root/usr/share/doc/$package/changelog.gz" | sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p')
check "newest changelog entry" "$changelog_version" "$version"
release=$(grep -o '<release version="[^"]*"' "$root/usr/share/metainfo/$id.metainfo.xml" | sed -n 1p | cut -d'"' -f2)
check "newest metainfo release" "$release" "$version"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$root/usr/share/applications/$id.desktop" || { echo "FAIL: desktop-file-validate" >&2; fail=1; }
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml" >"$work/appstream.log" 2>&1 ||
    { cat "$work/appstream.log" >&2; echo "FAIL: appstreamcli validate" >&2; fail=1; }
fi

# The unpacked programs run from there.
check "unpacked tamblor-batch --version" "$("$root/usr/bin/tamblor-batch" --version)" \
  "tamblor-batch (The Image Tamblor) $version"
check "unpacked tamblor --version" "$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/tamblor" --version)" \
  "tamblor (The Image Tamblor) $version"
# A 40 x 20 picture, shrunk to 10 x 5.
mkdir "$work/pictures"
{ printf 'P6\n40 20\n255\n'; for ((i = 0; i < 800; i++)); do printf '\x80\x40\x20'; done; } >"$work/pictures/in.ppm"
written=$("$root/usr/bin/tamblor-batch" --max 10 --quality 80 "$work/pictures/in.ppm")
check "written path" "$written" "$work/pictures/in.jpg"
if [ -f "$work/pictures/in.jpg" ]; then
  check "converted picture" "$(djpeg -pnm "$work/pictures/in.jpg" | { read -r magic; read -r dims; echo "$magic $dims"; })" \
    "P6 10 5"
fi

[ "$fail" -eq 0 ] || exit 1
echo "package checked: $(echo "$actual" | wc -l) files"
