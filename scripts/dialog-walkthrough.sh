#!/usr/bin/env bash
# dialog-walkthrough.sh BUILD_DIR OUT_DIR: runs MiniTolumi without arguments under Xvfb as a new
# user would: shows the dialog in each of the four modes (screenshots in OUT_DIR), picks two
# tone files, chooses MP3 and confirms. Prints the outputs and the settings file.
# The clicks assume a first run: the dialog at the screen's top-left corner.
set -euo pipefail
build=$(realpath "${1:-build}")
out=$(realpath -m "${2:-walkthrough}")
mkdir -p "$out/files"
rm -f "$out"/files/* "$build/bin/MiniTolumi.ini"
ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=3" -ac 2 -ar 44100 -y "$out/files/a.wav"
ffmpeg -v error -f lavfi -i "sine=frequency=660:duration=2" -ac 1 -ar 22050 -y "$out/files/b.wav"
cat > "$out/run.sh" <<INNER
#!/usr/bin/env bash
cd "$out/files"
export MINITOLUMI_AUDIO=null MINITOLUMI_REGISTRY="$out/registry"
"$build/bin/regsvr" "$build/bin/tolumi1.ax" >/dev/null
"$build/bin/MiniTolumi" &
pid=\$!
for i in \$(seq 1 100); do xdotool search --name "ファイルを選ぶ" >/dev/null 2>&1 && break; sleep 0.1; done
sleep 1.5
shot() { import -window root "$out/\$1.png"; }
xdotool mousemove 200 70 click 1; sleep 1.2      # the first file: the information box fills
shot mode_wav
xdotool mousemove 515 38 click 1; sleep 0.5; shot mode_mp3
xdotool mousemove 428 55 click 1; sleep 0.5; shot mode_wma
xdotool mousemove 515 55 click 1; sleep 0.5; shot mode_extract
xdotool mousemove 515 38 click 1; sleep 0.3      # MP3 it is
xdotool mousemove 208 358 click --repeat 3 1; sleep 0.2
xdotool type --delay 30 '"a.wav" "b.wav"'; sleep 0.3
xdotool key Return
for i in \$(seq 1 150); do kill -0 \$pid 2>/dev/null || break; sleep 0.1; done
kill -0 \$pid 2>/dev/null && { echo "MiniTolumi still running"; kill \$pid; exit 1; }
wait \$pid
INNER
chmod +x "$out/run.sh"
xvfb-run -a -s '-screen 0 1024x768x24' "$out/run.sh"
for f in "$out"/files/*.mp3; do
  ffprobe -v error -show_entries stream=codec_name,sample_rate,channels:format=duration -of compact "$f"
done
grep -E "DecodeMode|Mp3Format|InitialDir" "$build/bin/MiniTolumi.ini"
