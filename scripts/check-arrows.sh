#!/usr/bin/env bash
# Fails when a product file includes a folder its own folder may not use, naming the include.
# The table is the house's plan: each folder and the folders it may include (besides itself).
set -euo pipefail
cd "$(dirname "$0")/.."
declare -A may=(
  [app]="dialog pipeline resources platform/win platform/dshow platform/com platform/filters"
  [dialog]="pipeline resources platform/win platform/dshow platform/com"
  [pipeline]="platform/win platform/dshow platform/com"
  [filter]="platform/dshow/base platform/dshow platform/com"
  [resources]="platform/win platform/com"
  [tools]="platform/filters platform/dshow/base platform/dshow platform/com"
  [platform/win]="platform/audio platform/dshow platform/com"
  [platform/win/qt]="platform/win platform/audio platform/dshow platform/com"
  [platform/filters]="platform/filters/sources platform/filters/decoding platform/filters/encoders
    platform/filters/sinks platform/filters/render platform/filters/tags platform/filters/common
    platform/dshow platform/com"
  [platform/filters/render]="platform/filters/decoding platform/filters/common platform/audio
    platform/dshow/base platform/dshow platform/com"
  [platform/filters/encoders]="platform/filters/sinks platform/filters/tags platform/filters/common
    platform/dshow/base platform/dshow platform/com"
  [platform/filters/sources]="platform/filters/tags platform/filters/common platform/dshow/base
    platform/dshow platform/com"
  [platform/filters/sinks]="platform/filters/tags platform/filters/common platform/dshow/base
    platform/dshow platform/com"
  [platform/filters/decoding]="platform/filters/common platform/audio platform/dshow/base
    platform/dshow platform/com"
  [platform/filters/tags]="platform/filters/common platform/dshow platform/com"
  [platform/filters/common]="platform/dshow/base platform/dshow platform/com"
  [platform/audio]="platform/dshow platform/com"
  [platform/dshow/base]="platform/dshow platform/com"
  [platform/dshow]="platform/com"
  [platform/com]=""
)
bad=0
while IFS= read -r f; do
  dir=$(dirname "$f")
  if [ -z "${may[$dir]+set}" ]; then
    echo "$f: its folder $dir has no row in scripts/check-arrows.sh"
    bad=1
    continue
  fi
  while IFS= read -r inc; do
    to=$(dirname "$inc")
    [ "$to" = "$dir" ] && continue
    [ -z "${may[$to]+set}" ] && continue # a library's header, not one of ours
    case " $(echo ${may[$dir]}) " in
      *" $to "*) ;;
      *) echo "$f includes $inc: $dir may not use $to"; bad=1 ;;
    esac
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$f")
done < <(git ls-files 'app/*' 'dialog/*' 'pipeline/*' 'filter/*' 'resources/*' 'tools/*' 'platform/*' |
  grep -E '\.(h|cpp|c)$')
exit $bad
