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
