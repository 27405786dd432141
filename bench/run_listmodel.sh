#!/usr/bin/env bash
# Times the archive list model (bench_listmodel: model build, re-sort by
# size, filter "*.txt" and the folder tree) over an archive of COUNT entries
# and `7zz l` of the same archive in the same run, and prints the RATIO of
# the model's four steps together to 7zz's listing (below 1 means faster).
# The list window should stay at or below 0.25: the model's work is the part
# of opening a window that comes after the reader's own listing.
#
#   bench/run_listmodel.sh
#
# The archive, made once with Python's zipfile: empty members in two levels
# of folders (500 x 10), one in three a .txt, names with upper and lower case
# and some Hangul, so sorting and lower-casing meet what real archives hold.
# Environment: BUILD (default build/native), COUNT (default 500000), REPEAT
# (best of, default 3), KEEP (a folder that keeps the archive between runs).
# Times are CPU seconds (user + system for 7zz, the thread's for the model),
# which a machine shared with other work disturbs less than wall time.
# Nothing here fails on a slow result.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${BUILD:-$root/build/native}
bench=$build/bench/bench_listmodel
count=${COUNT:-500000}
repeat=${REPEAT:-3}

for tool in 7zz python3 awk /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "run_listmodel: $tool not found" >&2; exit 1; }
done
[[ -x $bench ]] || { echo "run_listmodel: build $bench first (cmake --build $build --target bench_listmodel)" >&2; exit 1; }

if [[ -n ${KEEP:-} ]]; then
    work=$KEEP
    mkdir -p "$work"
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/qv-listmodel.XXXXXX")
    trap 'rm -rf "$work"' EXIT
fi

archive=$work/listmodel-$count.zip
if [[ ! -s $archive ]]; then
    python3 - "$archive" "$count" <<'PY'
import sys, zipfile
out, n = sys.argv[1], int(sys.argv[2])
exts = [".txt", ".bin", ".Dat"]
with zipfile.ZipFile(out, "w") as z:
    for i in range(n):
        top = ("Docs%03d" if i % 7 == 0 else "자료%03d") % (i % 500)
        name = "%s/s%02d/File%07d%s" % (top, (i // 500) % 10, i, exts[i % 3])
        z.writestr(zipfile.ZipInfo(name, (2020, 1 + i % 12, 1 + i % 28, 0, 0, 0)), b"x" * (i % 7))
PY
fi

best_cpu() {
    local best="" t
    for _ in $(seq "$repeat"); do
        /usr/bin/time -o "$work/time.out" -f '%U %S' "$@" >/dev/null 2>&1 || true
        t=$(awk '{ printf "%.3f", $1 + $2 }' "$work/time.out")
        if [[ -z $best ]] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
    done
    echo "$best"
}

field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<" $2"; }

line=$("$bench" --repeat "$repeat" "$archive")
sevenzip=$(best_cpu 7zz l "$archive")
total=$(field total "$line")
printf 'archive: %s (%s entries), best of %s, CPU seconds\n' "$archive" "$(field entries "$line")" "$repeat"
printf '%10s %10s %10s %10s %10s %10s %8s\n' build resort filter tree total "7zz l" RATIO
awk -v b="$(field build "$line")" -v r="$(field resort "$line")" -v f="$(field filter "$line")" \
    -v t="$(field tree "$line")" -v s="$total" -v z="$sevenzip" \
    'BEGIN { printf "%10.3f %10.3f %10.3f %10.3f %10.3f %10.3f %8.3f\n", b, r, f, t, s, z, s / (z > 0 ? z : 0.001) }'
echo "rows after the filter: $(field rows "$line"), folders in the tree: $(field folders "$line")"
