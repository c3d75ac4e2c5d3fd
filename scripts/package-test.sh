#!/usr/bin/env bash
# package-test.sh BUILD_DIR: the Debian package as a user meets it. Builds the package from a
# finished build, unpacks it into a fresh root, sets it up with its own maintainer scripts against
# a private machine-wide registry, converts samples as a user with an empty home (the way the menu
# entry starts the program: files as arguments, the stored mode), removes it, and checks that no
# registry entry is left behind. Nothing outside a temporary folder is touched.
set -euo pipefail
build=$(cd "$1" && pwd)
fixtures=${MINITOLUMI_FIXTURES:-$build/fixtures}
work=$(mktemp -d /tmp/minitolumi-package-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
id=org.minitolumi.MiniTolumi

echo "== cpack -G DEB"
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    fail "cpack"
fi
deb=$(ls "$work"/pkg/minitolumi_*_amd64.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# Found by dpkg-shlibdeps in the binaries, plus the window-system plugins the libraries do not name.
for package in libavformat libavcodec libswresample libmp3lame libpulse libcdio-paranoia \
    libqt6widgets6 libstdc++6 qt6-qpa-plugins; do
    grep -q "$package" <<<"$depends" || fail "Depends lacks $package"
done

echo "== unpack"
root=$work/root
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$work/control"
private=$root/usr/lib/minitolumi
for f in usr/bin/MiniTolumi usr/lib/minitolumi/tolumi1.ax usr/lib/minitolumi/regsvr \
    usr/lib/minitolumi/libtolumi_com.so usr/lib/minitolumi/libtolumi_dshow.so \
    usr/lib/minitolumi/libtolumi_filters.so usr/lib/minitolumi/libtolumi_win_qt.so \
    usr/lib/minitolumi/libtolumi_audio_pulse.so \
    usr/share/applications/$id.desktop \
    usr/share/metainfo/$id.metainfo.xml usr/share/mime/packages/minitolumi.xml \
    usr/share/man/man1/MiniTolumi.1.gz usr/share/man/man8/regsvr.8.gz \
    usr/share/doc/minitolumi/copyright usr/share/doc/minitolumi/changelog.gz; do
    [ -f "$root/$f" ] || fail "the package lacks $f"
done
for size in 16 22 24 32 48 64 128 256; do
    icon=$root/usr/share/icons/hicolor/${size}x${size}/apps/$id.png
    file "$icon" | grep -q "PNG image data, $size x $size" || fail "icon $icon"
done
# The runtime is found through the run path, not LD_LIBRARY_PATH.
readelf -d "$root/usr/bin/MiniTolumi" | grep -q 'RUNPATH.*\[\$ORIGIN/../lib/minitolumi[]:]' ||
    fail "MiniTolumi's run path"
"$(dirname "$0")/check-run-paths.sh" "$root/usr" || fail "a run path with an empty or relative entry"
found() { # the file the loader takes for library $2 of binary $1
    realpath "$(env -u LD_LIBRARY_PATH ldd "$1" | awk -v lib="$2" '$1 == lib {print $3}')"
}
for binary in "$root/usr/bin/MiniTolumi" "$private"/*; do
    if env -u LD_LIBRARY_PATH ldd "$binary" | grep "not found"; then fail "$binary: a library is missing"; fi
done
[ "$(found "$root/usr/bin/MiniTolumi" libtolumi_com.so)" = "$private/libtolumi_com.so" ] ||
    fail "MiniTolumi does not find its runtime in lib/minitolumi"
[ "$(found "$private/tolumi1.ax" libtolumi_dshow.so)" = "$private/libtolumi_dshow.so" ] ||
    fail "tolumi1.ax does not find its runtime beside it"
echo "== lintian"
lintian --fail-on error,warning "$deb" 2>&1 | grep -v "running with root privileges" ||
    [ "${PIPESTATUS[0]}" -eq 0 ] || fail "lintian"

echo "== what the package says of itself"
version=$(dpkg-deb -f "$deb" Version)
[ "$("$root/usr/bin/MiniTolumi" --version)" = "MiniTolumi $version" ] ||
    fail "MiniTolumi --version does not say $version"
zcat "$root/usr/share/doc/minitolumi/changelog.gz" | sed -n 1p | grep -qF "minitolumi ($version)" ||
    fail "the changelog's last entry is not $version"
grep -qF "release version=\"$version\"" "$root/usr/share/metainfo/$id.metainfo.xml" ||
    fail "the metainfo's release is not $version"
# The manual follows the command line: every option --help names is in the page.
page=$(zcat "$root/usr/share/man/man1/MiniTolumi.1.gz" | sed 's/\\-/-/g')
for option in $("$root/usr/bin/MiniTolumi" --help | grep -o -- '--[a-z-]*' | sort -u); do
    grep -qF -- "$option" <<<"$page" || fail "the manual page lacks $option"
done
# "Open with" offers the program for every file its dialog shows: each extension of the first
# filter has a MIME type (the system's or the package's own) that the entry names, and the
# metainfo provides the same types.
mimetypes=$(sed -n 's/^MimeType=//p' "$root/usr/share/applications/$id.desktop" | tr ';' '\n' | sed '/^$/d')
own=$root/usr/share/mime/packages/minitolumi.xml
for ext in $(grep -o '\*\.[a-z0-9]*' "$(dirname "$0")/../dialog/open_dialog.cpp" | sort -u | cut -c3-); do
    types="$(grep -E ":\*\.$ext$" /usr/share/mime/globs2 | cut -d: -f2 || true)"
    types="$types $(awk -v ext="$ext" '/<mime-type / { match($0, /type="[^"]*"/);
        type = substr($0, RSTART + 6, RLENGTH - 7) } index($0, "pattern=\"*." ext "\"") { print type }' "$own")"
    hit=no
    for t in $types; do grep -qxF "$t" <<<"$mimetypes" && hit=yes; done
    [ $hit = yes ] || fail "the desktop entry names no MIME type of *.$ext ($types)"
done
provided=$(sed -n 's:.*<mediatype>\(.*\)</mediatype>.*:\1:p' "$root/usr/share/metainfo/$id.metainfo.xml")
[ "$(sort <<<"$provided")" = "$(sort <<<"$mimetypes")" ] ||
    fail "the metainfo's media types differ from the desktop entry's"

desktop-file-validate "$root/usr/share/applications/$id.desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml" >/dev/null ||
    fail "appstreamcli validate"

echo "== postinst configure"
machine=$root/var/lib/minitolumi/registry
export MINITOLUMI_SYSTEM_REGISTRY=$machine
DPKG_ROOT=$root sh "$work/control/postinst" configure
grep -q "^V	" "$machine" || fail "postinst registered nothing"
[ "$(stat -c %a "$machine")" = 644 ] || fail "the machine registry is not readable by every user"

echo "== a user with an empty home"
home=$work/home
media=$work/media
mkdir -p "$home" "$media"
cp "$fixtures/tone_44100_16_stereo.wav" "$media/a.wav"
cp "$fixtures/tone_cbr.mp3" "$media/b.mp3"
run() {
    env -i PATH=/usr/bin:/bin HOME="$home" MINITOLUMI_SYSTEM_REGISTRY="$machine" \
        QT_QPA_PLATFORM=offscreen MINITOLUMI_AUDIO=null "$root/usr/bin/MiniTolumi" "$@"
}
# No settings yet: the defaults' mode, WAV in the source's format.
run "$media/a.wav" >"$work/run1.log" 2>&1 || { cat "$work/run1.log"; fail "first run"; }
[ "$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$media/a_2.wav")" = pcm_s16le ] ||
    fail "a_2.wav"
[ -d "$home/.config/MiniTolumi" ] || fail "no settings folder in the user's config folder"
[ ! -e "$root/usr/bin/MiniTolumi.ini" ] || fail "a settings file in the program's folder"
[ ! -e "$home/.config/MiniTolumi/registry" ] || fail "a user registry was written"
# The stored mode, read from the user's settings file, for two files as "Open with" gives them.
printf '[Setting]\nDecodeMode=1\n' >"$home/.config/MiniTolumi/MiniTolumi.ini"
run "$media/a.wav" "$media/b.mp3" >"$work/run2.log" 2>&1 || { cat "$work/run2.log"; fail "second run"; }
for f in a.mp3 b_2.mp3; do
    [ "$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$media/$f")" = mp3 ] ||
        fail "$f"
done

# With a display (Qt's minimal platform shows nothing, but it is not a terminal run), the
# progress window's toolkit module is loaded from lib/minitolumi.
env -i PATH=/usr/bin:/bin HOME="$home" MINITOLUMI_SYSTEM_REGISTRY="$machine" \
    QT_QPA_PLATFORM=minimal MINITOLUMI_AUDIO=null "$root/usr/bin/MiniTolumi" --mode wav "$media/a.wav" \
    >"$work/run3.log" 2>&1 || { cat "$work/run3.log"; fail "a run with the progress window"; }
[ -f "$media/a_3.wav" ] || fail "a_3.wav"

echo "== prerm remove, files removed, postrm remove"
DPKG_ROOT=$root sh "$work/control/prerm" remove
dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' | grep -v '/$' |
    while read -r f; do rm -f "$root$f"; done
DPKG_ROOT=$root sh "$work/control/postrm" remove
[ ! -e "$machine" ] || { cat "$machine"; fail "the machine registry was left behind"; }
[ ! -e "$(dirname "$machine")" ] || fail "the machine registry's folder was left behind"
if grep -rqs "E12F5960" "$home"; then fail "a registry entry in the user's home"; fi
echo "package test passed: $(basename "$deb")"
