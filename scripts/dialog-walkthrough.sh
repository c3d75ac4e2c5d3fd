#!/usr/bin/env bash
# dialog-walkthrough.sh BUILD_DIR [OUT_DIR]: MiniTolumi as a new user meets it, under Xvfb with
# openbox. First the dialog: a click on a file (the information box fills), each of the four
# modes (a screenshot of each in OUT_DIR), MP3 chosen, two tone files typed into the name field
# and confirmed; both must come out as MP3 and the settings file must say so. Then a batch from
# the command line whose second file fails: its error box must be above the progress window and
# wholly on the screen, and the run must end with exit code 1. Fails with the step that went
# wrong.
#
# It runs a portable copy of the build in a folder of its own with an empty home, so the build's
# settings file and the user's are never touched. Clicks are placed from the dialog's own
# position on the screen.
set -euo pipefail
build=$(realpath "${1:-build}")
out=$(realpath -m "${2:-walkthrough}")
work=$(mktemp -d /tmp/minitolumi-walkthrough-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out" "$work/app" "$work/files" "$work/home"
rm -f "$out"/*.png
for f in MiniTolumi regsvr tolumi1.ax "$build"/bin/libtolumi_*.so; do
    f=$(basename "$f")
    cp -l "$build/bin/$f" "$work/app/" 2>/dev/null || cp "$build/bin/$f" "$work/app/"
done
ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=3" -ac 2 -ar 44100 "$work/files/a.wav"
ffmpeg -v error -f lavfi -i "sine=frequency=660:duration=2" -ac 1 -ar 22050 "$work/files/b.wav"
echo "not a media file" >"$work/files/bad.mp3"

cat >"$work/run.sh" <<'INNER'
#!/usr/bin/env bash
set -euo pipefail
work=$1 out=$2
pid=
fail() { echo "FAIL: $*" >&2; [ -z "$pid" ] || kill "$pid" 2>/dev/null; exit 1; }
# Polls a command until it succeeds, for at most $1 tenths of a second.
within() { local n=$1; shift; for _ in $(seq "$n"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done; return 1; }
shot() { import -window root "$out/$1.png"; }
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export MINITOLUMI_AUDIO=null MINITOLUMI_REGISTRY=$work/registry MINITOLUMI_SYSTEM_REGISTRY=
# An X server of its own on a display it picks itself (-displayfd: parallel runs never take the
# same one), managed by openbox; started again on a new display when openbox finds none there.
server= manager=
trap '[ -z "$manager" ] || kill "$manager" 2>/dev/null; [ -z "$server" ] || kill "$server" 2>/dev/null' EXIT
for attempt in 1 2 3; do
    rm -f "$work/display"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
    server=$!
    if within 100 grep -q . "$work/display"; then
        export DISPLAY=:$(head -n1 "$work/display")
        openbox >/dev/null 2>&1 &
        manager=$!
        within 50 wmctrl -m && break
        kill "$manager" 2>/dev/null || true
        manager=
    fi
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=
    [ "$attempt" -lt 3 ] || fail "openbox did not start"
done
"$work/app/regsvr" "$work/app/tolumi1.ax" >/dev/null || fail "regsvr"
cd "$work/files"

echo "== the dialog"
"$work/app/MiniTolumi" &
pid=$!
within 150 xdotool search --name "^ファイルを選ぶ" || fail "no file dialog"
dialog=$(xdotool search --name "^ファイルを選ぶ" | head -1)
left=$(xwininfo -id "$dialog" | awk '/Absolute upper-left X/ {print $4}')
top=$(xwininfo -id "$dialog" | awk '/Absolute upper-left Y/ {print $4}')
click() { xdotool mousemove $((left + $1)) $((top + $2)) click "${3:-1}"; }
sleep 1 # the file list fills
click 169 70; sleep 1.2 # the first file: the information box fills
shot mode_wav
click 560 39; sleep 0.4; shot mode_mp3
click 474 56; sleep 0.4; shot mode_wma
click 560 56; sleep 0.4; shot mode_extract
click 560 39; sleep 0.3 # MP3 it is
xdotool mousemove $((left + 231)) $((top + 358)) click --repeat 3 1; sleep 0.2
xdotool type --delay 20 '"a.wav" "b.wav"'
xdotool key Return
within 200 bash -c "! kill -0 $pid" || fail "MiniTolumi still runs after the dialog"
wait "$pid" || fail "MiniTolumi ended with $? after the dialog"

echo "== an error box during a batch"
"$work/app/MiniTolumi" --mode wav a.wav bad.mp3 &
pid=$!
within 200 xdotool search --name "^エラー" || fail "no error box"
sleep 0.5
shot error_box
box=$(xdotool search --name "^エラー" | head -1)
progress=$(xdotool search --name "とるみ" | head -1)
stacking=$(xprop -root _NET_CLIENT_LIST_STACKING | tr -d ',' | cut -d'#' -f2)
position() { local at=0; for w in $stacking; do at=$((at + 1)); [ $((w)) -eq "$1" ] && echo $at; done; }
[ "$(position "$box")" -gt "$(position "$progress")" ] || fail "the error box is under the progress window"
read -r x y w h < <(xwininfo -id "$box" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
    /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}')
[ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + w)) -le 1024 ] && [ $((y + h)) -le 768 ] ||
    fail "the error box lies off the screen: $w x $h at $x,$y"
xdotool windowactivate --sync "$box" key Return
within 100 bash -c "! kill -0 $pid" || fail "MiniTolumi still runs after its error box"
status=0
wait "$pid" || status=$?
[ "$status" -eq 1 ] || fail "a batch with a failed file ended with $status, not 1"
INNER
chmod +x "$work/run.sh"
"$work/run.sh" "$work" "$out"

for f in a b; do
    codec=$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$work/files/$f.mp3" 2>/dev/null || true)
    [ "$codec" = mp3 ] || { echo "FAIL: $f.mp3 is not MP3 (${codec:-missing})" >&2; exit 1; }
done
grep -qx "DecodeMode=1" "$work/app/MiniTolumi.ini" || { echo "FAIL: the settings do not say MP3" >&2; exit 1; }
echo "walkthrough passed: a.mp3 and b.mp3, DecodeMode=1; screenshots in $out"
