# Sourced by the benchmark scripts, with their work folder in $work.
# measure COMMAND...: runs it $runs times, each after the script's own `fresh` (which clears the
# last run's outputs); prints "best_seconds peak_kib": the fastest wall time, since a shared
# machine only ever makes a run slower, and the largest peak resident size of a single process.
measure() {
  local best="" peak=0 t m
  for _ in $(seq "$runs"); do
    fresh
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>&1 || echo "(exit $?: $*)" >&2
    read -r t m <"$work/time"
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
    [ "$m" -gt "$peak" ] && peak=$m
  done
  echo "$best $peak"
}

# chord_over_noise SECONDS FILE: the long benches' source, a 44100 Hz stereo WAV of a chord over
# pink noise (the noise keeps the encoders from coasting on a pure tone).
chord_over_noise() {
  sox -n -r 44100 -b 16 -c 2 "$work/chord.wav" synth "$1" sine 440 sine 660 gain -9
  sox -n -r 44100 -b 16 -c 2 "$work/noise.wav" synth "$1" pinknoise gain -18
  sox -m "$work/chord.wav" "$work/noise.wav" "$2"
  rm "$work/chord.wav" "$work/noise.wav"
}

# plucks_and_hits SECONDS FILE: a 44100 Hz stereo WAV of plucked notes, noise hits and gaps, a
# bar of them at eight speeds over and over: attacks that a steady chord never has, where an
# encoder's state after a seam shows.
plucks_and_hits() {
  local parts=() n i=0
  for n in C3 E4 G3 A4 D5 F3 B4 C5; do
    i=$((i + 1))
    sox -n -r 44100 -b 16 -c 2 "$work/p$i.wav" synth 0.37 pluck "$n" fade 0 0.37 0.3 gain -3
  done
  sox -n -r 44100 -b 16 -c 2 "$work/hit.wav" synth 0.15 whitenoise fade 0 0.15 0.14 gain -6
  sox -n -r 44100 -b 16 -c 2 "$work/gap.wav" trim 0 0.11
  (cd "$work" && sox p1.wav hit.wav p2.wav gap.wav p3.wav hit.wav p4.wav p5.wav gap.wav hit.wav \
    p6.wav p7.wav hit.wav gap.wav p8.wav bar.wav && sox bar.wav bars.wav repeat 3)
  for i in 1 2 3 4 5 6 7 8; do
    sox "$work/bars.wav" "$work/speed$i.wav" speed "1.0$i"
    parts+=("$work/speed$i.wav")
  done
  sox "${parts[@]}" "$work/round.wav"
  sox "$work/round.wav" "$work/rounds.wav" repeat $(($1 / 138 + 1))
  sox "$work/rounds.wav" "$2" trim 0 "$1"
  rm -f "$work"/p?.wav "$work"/{hit,gap,bar,bars,round,rounds}.wav "$work"/speed?.wav
}
