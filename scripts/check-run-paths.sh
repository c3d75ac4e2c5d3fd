#!/usr/bin/env bash
# check-run-paths.sh DIR...: fails when an ELF file under the folders has a run path (RUNPATH or
# RPATH) entry that is empty or relative. The loader reads such an entry against the working
# directory, so the program started in a folder of the user's media would load a library planted
# there. Entries must be absolute or start with $ORIGIN.
set -euo pipefail
bad=0
checked=0
while IFS= read -r -d '' file; do
    head -c 4 "$file" 2>/dev/null | grep -q $'^\x7fELF' || continue
    checked=$((checked + 1))
    tags=$(readelf -dW "$file" 2>/dev/null | grep -E '\((RUNPATH|RPATH)\)') || continue
    paths=$(sed 's/.*\[\(.*\)\]$/\1/' <<<"$tags" | paste -sd:)
    # A trailing or doubled colon is an empty entry too: split keeping empty fields.
    IFS=: read -r -a entries <<<"$paths:"
    for entry in "${entries[@]}"; do
        case "$entry" in
        /* | '$ORIGIN' | '$ORIGIN/'* | '${ORIGIN}' | '${ORIGIN}/'*) ;;
        *)
            echo "$file: run path [$paths] has an empty or relative entry '$entry'" >&2
            bad=1
            ;;
        esac
    done
done < <(find "$@" -type f -print0)
[ "$checked" -gt 0 ] || { echo "no ELF file under $*" >&2; exit 1; }
[ "$bad" = 0 ] && echo "run paths of $checked files: absolute or \$ORIGIN only"
exit "$bad"
