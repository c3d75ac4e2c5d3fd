#!/usr/bin/env bash
# Each mode of the program (MiniTolumi --no-window) against the equivalent ffmpeg command on the
# same source: wall time, our time divided by ffmpeg's, and peak resident memory. Each command
# runs RUNS times (default 3); the fastest time and the largest peak are kept, since a shared
# machine only ever makes a run slower. A last row converts a one-hour source to show that
# memory stays flat.
#   bench/modes_bench.sh [BIN_DIR]      RUNS=5 bench/modes_bench.sh build/bin
set -euo pipefail
bin=$(realpath "${1:-$(dirname "$0")/../build/bin}")
runs=${RUNS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MINITOLUMI_REGISTRY=$work/registry
"$bin/regsvr" "$bin/tolumi1.ax" >/dev/null

cat <<EOF
Each mode of $bin/MiniTolumi --no-window against the ffmpeg command that does the same work,
on a ten-minute 44100 Hz stereo source (MP3 at 192 kbit/s, FLAC; for the extraction MPEG-1 with
MP2 audio, AVI with PCM audio, MP4 with AAC audio). Times are wall seconds, the fastest of $runs
runs; memory is the peak resident size in KiB, the largest of the runs. ratio = ours / ffmpeg:
the targets are 0.90 for decoding and extracting, 1.02 for encoding (the same codec work).
The MP3 row gives ffmpeg -compression_level 3, the LAME algorithm quality our encoder uses
(LAME's own default; ffmpeg's default is 5, which does less work for a poorer result).

EOF

ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }
# Sources: ten minutes of a two-tone chord as MP3, and as MPEG-1 with MP2 audio for extraction.
sox -n -r 44100 -b 16 -c 2 "$work/chord.wav" synth 600 sine 440 sine 660 gain -6
lame --quiet -b 192 "$work/chord.wav" "$work/src.mp3"
# The same without the encoder's info frame, whose length the program measures from the frames.
lame --quiet -t -b 192 "$work/chord.wav" "$work/noinfo.mp3"
ff -i "$work/chord.wav" -c:a flac "$work/src.flac"
ff -f lavfi -i "color=c=blue:s=64x48:r=25:d=600" -i "$work/chord.wav" -c:v mpeg1video -c:a mp2 -b:a 192k -f mpeg "$work/src.mpg"
# An AVI with PCM audio, and an MP4 with AAC audio beside a moving picture of about 1 Mbit/s, as
# a phone's video has (the extraction reads past the picture's bytes).
ff -f lavfi -i "color=c=blue:s=64x48:r=25:d=600" -i "$work/chord.wav" -c:v mjpeg -c:a pcm_s16le "$work/src.avi"
ff -f lavfi -i "testsrc2=s=320x240:r=25:d=600" -i "$work/chord.wav" -c:v mpeg4 -b:v 1M -c:a aac -b:a 128k "$work/src.mp4"
rm "$work/chord.wav"

fresh() { rm -f "$work"/src.wav "$work"/noinfo.wav "$work"/noinfo_*.* "$work"/src_*.* "$work"/src.wma "$work"/src.mp2 "$work"/src.m4a "$work"/hour.wav "$work"/hour_*.* "$work"/ff.*; }
. "$(dirname "$0")/measure.sh"
row() { # row LABEL "OURS" "FFMPEG"
  read -r t1 m1 <<<"$2"; read -r t2 m2 <<<"$3"
  printf '%-30s %8.2f %8.2f %6.2f %10d %10d\n' "$1" "$t1" "$t2" "$(echo "$t1 / $t2" | bc -l)" "$m1" "$m2"
}
printf '%-30s %8s %8s %6s %10s %10s\n' "10 min source" "ours s" "ffmpeg s" ratio "ours KiB" "ffmpeg KiB"

o=$(measure "$bin/MiniTolumi" --no-window --mode wav --keep "$work/src.mp3")
f=$(measure ffmpeg -nostdin -y -i "$work/src.mp3" -c:a pcm_s16le "$work/ff.wav"); row "wav (keep)" "$o" "$f"
o=$(measure "$bin/MiniTolumi" --no-window --mode wav --keep "$work/noinfo.mp3")
f=$(measure ffmpeg -nostdin -y -i "$work/noinfo.mp3" -c:a pcm_s16le "$work/ff.wav"); row "wav (keep), no info frame" "$o" "$f"
o=$(measure "$bin/MiniTolumi" --no-window --mode wav --quality 11 "$work/src.mp3")
f=$(measure ffmpeg -nostdin -y -i "$work/src.mp3" -ar 22050 -ac 2 -c:a pcm_s16le "$work/ff.wav"); row "wav 22050 Hz 16 bit stereo" "$o" "$f"
o=$(measure "$bin/MiniTolumi" --no-window --mode wav --keep "$work/src.flac")
f=$(measure ffmpeg -nostdin -y -i "$work/src.flac" -c:a pcm_s16le "$work/ff.wav"); row "flac -> wav (keep)" "$o" "$f"
idx=$("$bin/MiniTolumi" --list | grep -m1 '128Kbps 44100Hz ステレオ' | awk '{print $1}')
o=$(measure "$bin/MiniTolumi" --no-window --mode mp3 --quality "$idx" "$work/src.mp3")
f=$(measure ffmpeg -nostdin -y -i "$work/src.mp3" -c:a libmp3lame -b:a 128k -compression_level 3 "$work/ff.mp3"); row "mp3 128 kbit/s" "$o" "$f"
o=$(measure "$bin/MiniTolumi" --no-window --mode wma --quality 15 "$work/src.mp3")
f=$(measure ffmpeg -nostdin -y -i "$work/src.mp3" -c:a wmav2 -b:a 128k "$work/ff.wma"); row "wma 128 kbit/s" "$o" "$f"
o=$(measure "$bin/MiniTolumi" --no-window --mode extract "$work/src.mpg")
f=$(measure ffmpeg -nostdin -y -i "$work/src.mpg" -map 0:a -c copy -f mp2 "$work/ff.mp2"); row "extract mpg -> mp2" "$o" "$f"
o=$(measure "$bin/MiniTolumi" --no-window --mode extract "$work/src.avi")
f=$(measure ffmpeg -nostdin -y -i "$work/src.avi" -map 0:a -c copy -f wav "$work/ff.wav"); row "extract avi -> wav" "$o" "$f"
o=$(measure "$bin/MiniTolumi" --no-window --mode extract "$work/src.mp4")
f=$(measure ffmpeg -nostdin -y -i "$work/src.mp4" -vn -c copy "$work/ff.m4a"); row "extract mp4 -> m4a" "$o" "$f"

# Memory for a one-hour source.
sox -n -r 44100 -b 16 -c 2 -t wav - synth 3600 sine 440 gain -6 2>/dev/null | lame --quiet -b 128 - "$work/hour.mp3"
o=$(measure "$bin/MiniTolumi" --no-window --mode wav --keep "$work/hour.mp3")
f=$(measure ffmpeg -nostdin -y -i "$work/hour.mp3" -c:a pcm_s16le "$work/ff.wav"); row "1 hour mp3 -> wav (keep)" "$o" "$f"
