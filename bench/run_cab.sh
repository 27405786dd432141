#!/usr/bin/env bash
# Reads the three 2,147,450,880-byte files of cabextract's large-files.cab
# (stored with MSZIP, LZX with a 15-bit window and LZX with a 21-bit window)
# through our cabinet reader's one-pass Stream (bench_cab, which hashes with
# MD5) and with `cabextract -t -F NAME` (which tests and hashes the same
# way), and prints each side's MD5 and time and the time ratio = our time /
# cabextract's (below 1 means faster).
#
#   bench/run_cab.sh [large-files-cab.cab]
#
# Environment: BUILD (build folder holding bench/bench_cab, default
# build/native), REPEAT (best of, default 1). The cabinet defaults to the
# shared test data beside the checkout. It is a cabinet holding
# large-files.cab, which is taken out into a temporary folder first. Nothing
# here fails on a slow result; a wrong MD5 fails the run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${BUILD:-$root/build/native}
bench=$build/bench/bench_cab
repeat=${REPEAT:-1}
want_md5=d64bf04a56027b97ac17d751aba2d291

outer=${1:-}
if [[ -z $outer ]]; then
    for dir in "$root/../shared/testdata" /work/shared/testdata; do
        if [[ -f $dir/cabextract/cabs/large-files-cab.cab ]]; then
            outer=$dir/cabextract/cabs/large-files-cab.cab
            break
        fi
    done
fi
[[ -n $outer && -f $outer ]] || { echo "run_cab: large-files-cab.cab not found; give its path" >&2; exit 1; }
for tool in cabextract awk; do
    command -v "$tool" >/dev/null || { echo "run_cab: $tool not found" >&2; exit 1; }
done
[[ -x $bench ]] || { echo "run_cab: build $bench first (cmake --build $build --target bench_cab)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cabextract -q -d "$work" -F large-files.cab "$outer"
cab=$work/large-files.cab
[[ -f $cab ]] || { echo "run_cab: $outer holds no large-files.cab" >&2; exit 1; }

# Best wall time in seconds of cabextract -t on one member over REPEAT runs;
# the MD5 it printed goes to $work/theirs.md5.
cabextract_time() {
    local member=$1 best="" start end t out
    for _ in $(seq "$repeat"); do
        start=$(date +%s.%N)
        out=$(cabextract -t -F "$member" "$cab")
        end=$(date +%s.%N)
        t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
        if [[ -z $best ]] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
    done
    awk -v m="$member" '$1 == m && $2 == "OK" { print $3 }' <<<"$out" >"$work/theirs.md5"
    echo "$best"
}

field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<" $2"; }

printf 'cabinet: %s; best of %s\n' "$outer" "$repeat"
printf '%-15s %10s %12s %34s %34s %11s\n' member "ours s" "cabextract s" "ours md5" "cabextract md5" "time ratio"
status=0
for member in mszip-2gb.txt lzx15-2gb.txt lzx21-2gb.txt; do
    line=$("$bench" --repeat "$repeat" "$cab" "$member")
    ours_s=$(field seconds "$line")
    ours_md5=$(field md5 "$line")
    their_s=$(cabextract_time "$member")
    their_md5=$(cat "$work/theirs.md5")
    awk -v m="$member" -v os="$ours_s" -v ts="$their_s" -v om="$ours_md5" -v tm="$their_md5" \
        'BEGIN { printf "%-15s %10.2f %12.2f %34s %34s %11.3f\n", m, os, ts, om, tm, os / ts }'
    if [[ $ours_md5 != "$want_md5" || $their_md5 != "$want_md5" ]]; then
        echo "run_cab: $member: MD5 differs from $want_md5" >&2
        status=1
    fi
done
exit $status
