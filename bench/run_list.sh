#!/usr/bin/env bash
# Lists archives of 10,000, 100,000 and 500,000 empty files, made once with
# Python's zipfile and once with Info-ZIP zip, and prints for each the time
# from opening to the end of the listing (bench_list: OpenPath + Entries),
# `qvl l` with its output to /dev/null, `7zz l` and `unzip -l` (theirs to
# /dev/null too), each the best of REPEAT runs taken in turn, with RATIOS
# (ours / theirs: below 1 means faster) and the memory an entry costs.
#
#   bench/run_list.sh
#
# Environment: BUILD (default build/native), COUNTS (default "10000 100000
# 500000"), REPEAT (best of, default 3), KEEP (a folder that keeps the
# generated archives between runs; default a temporary one). Times are user +
# system CPU seconds, which a machine shared with other work disturbs less than
# wall time. Nothing here fails on a slow result.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${BUILD:-$root/build/native}
bench=$build/bench/bench_list
qvl=$build/src/qvl/qvl
counts=${COUNTS:-"10000 100000 500000"}
repeat=${REPEAT:-3}

for tool in 7zz unzip zip python3 awk /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "run_list: $tool not found" >&2; exit 1; }
done
[[ -x $bench && -x $qvl ]] || { echo "run_list: build bench_list and qvl in $build first" >&2; exit 1; }

if [[ -n ${KEEP:-} ]]; then
    work=$KEEP
    mkdir -p "$work"
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/qvl-list.XXXXXX")
    trap 'rm -rf "$work"' EXIT
fi

# Python's zipfile: empty members in folders of 1,000, their times spread
# over twenty years so that nearly every entry has its own DOS time.
make_py() {
    python3 - "$1" "$2" <<'PY'
import sys, zipfile
out, n = sys.argv[1], int(sys.argv[2])
with zipfile.ZipFile(out, "w") as z:
    for i in range(n):
        s = i * 1259
        t = (2000 + (s // 31104000) % 20, 1 + (s // 2592000) % 12, 1 + (s // 86400) % 28,
             (s // 3600) % 24, (s // 60) % 60, s % 60)
        z.writestr(zipfile.ZipInfo("d%04d/f%07d.txt" % (i // 1000, i), t), b"")
PY
}

# Info-ZIP zip over a tree of empty files.
make_zip() {
    local tree=$work/tree$2
    rm -rf "$tree"
    mkdir -p "$tree"
    (cd "$tree" && python3 - "$2" <<'PY'
import os, sys
n = int(sys.argv[1])
for i in range(n):
    d = "d%04d" % (i // 1000)
    if i % 1000 == 0:
        os.mkdir(d)
    open("%s/f%07d.txt" % (d, i), "w").close()
PY
    zip -r -q "$1" .)
    rm -rf "$tree"
}

# CPU seconds (user + system) and peak KB of one run: "cpu kb".
measure() {
    /usr/bin/time -o "$work/time.out" -f '%U %S %M' "$@" >/dev/null 2>&1 || true
    awk '{ printf "%.3f %d\n", $1 + $2, $3 }' "$work/time.out"
}

printf 'best of %s runs, CPU seconds (user+sys); ratios are ours / theirs\n' "$repeat"
printf '%-6s %8s %9s %9s %9s %9s %9s %11s %11s %9s\n' maker entries "open+ls" "qvl l" "7zz l" "unzip -l" \
    "B/entry" "qvl/7zz" "qvl/unzip" "KB 7zz"
for maker in py zip; do
    for n in $counts; do
        archive=$work/$maker-$n.zip
        [[ -s $archive ]] || "make_$maker" "$archive" "$n"
        best_b="" best_q="" best_7="" best_u="" kb7="" per=""
        for _ in $(seq "$repeat"); do
            line=$("$bench" "$archive")
            b=$(sed -n 's/.* cpu=\([^ ]*\).*/\1/p' <<<"$line")
            rss=$(sed -n 's/.* rss_kb=\([^ ]*\).*/\1/p' <<<"$line")
            base=$(sed -n 's/.* base_kb=\([^ ]*\).*/\1/p' <<<"$line")
            read -r q _ < <(measure "$qvl" l "$archive")
            read -r s kb7 < <(measure 7zz l "$archive")
            read -r u _ < <(measure unzip -l "$archive")
            per=$(awk -v r="$rss" -v b="$base" -v n="$n" 'BEGIN { printf "%.0f", (r - b) * 1024 / n }')
            best_b=$(awk -v a="$b" -v c="$best_b" 'BEGIN { print (c == "" || a < c) ? a : c }')
            best_q=$(awk -v a="$q" -v c="$best_q" 'BEGIN { print (c == "" || a < c) ? a : c }')
            best_7=$(awk -v a="$s" -v c="$best_7" 'BEGIN { print (c == "" || a < c) ? a : c }')
            best_u=$(awk -v a="$u" -v c="$best_u" 'BEGIN { print (c == "" || a < c) ? a : c }')
        done
        awk -v m="$maker" -v n="$n" -v b="$best_b" -v q="$best_q" -v s="$best_7" -v u="$best_u" -v per="$per" -v kb="$kb7" \
            'BEGIN { printf "%-6s %8d %9.3f %9.3f %9.3f %9.3f %9d %11.3f %11.3f %9d\n", m, n, b, q, s, u, per,
                     q / (s > 0 ? s : 0.001), q / (u > 0 ? u : 0.001), kb }'
    done
done
