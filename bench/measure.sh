# Sourced by the benchmark scripts. measure COMMAND...: runs it $runs times, each after the
# script's own `fresh` (which clears the last run's outputs), with its work folder in $work;
# prints "best_seconds peak_kib": the fastest wall time, since a shared machine only ever makes a
# run slower, and the largest peak resident size of a single process.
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
