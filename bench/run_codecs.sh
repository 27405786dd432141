#!/usr/bin/env bash
# Compares the gzip (deflate) and zstd writers with pigz -p N and zstd -T N
# on the same input, per thread count, and prints RATIOS (ours / theirs):
# throughput above 1 means faster than the tool, size above 1 means larger
# output. Decoding is compared on one thread (pigz -d, zstd -d), both sides
# reading the tool's output.
#
# Equal settings: zstd runs with the library level, window and job size our
# writer uses for ZSTD_LEVEL (see zstd_args), so both write the same kind of
# frames. Ours and the tool's runs alternate, REPEAT rounds, and each side's
# best wall time is reported with the processor time (user + sys) of that
# run: on a shared machine the wall times swing with the load, the processor
# time much less.
#
#   bench/run_codecs.sh [input-file]
#
# Environment: BUILD (build folder holding bench/bench_codecs, default
# build/native), THREADS (default "1 2 4 8"), GZIP_LEVEL (6), ZSTD_LEVEL (3),
# REPEAT (best of, default 3). Without an input file, 64 MiB of mixed data is
# made from /usr/share and /usr/bin. Nothing here fails on a slow result.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${BUILD:-$root/build/native}
bench=$build/bench/bench_codecs
threads=${THREADS:-"1 2 4 8"}
gzip_level=${GZIP_LEVEL:-6}
zstd_level=${ZSTD_LEVEL:-3}
repeat=${REPEAT:-3}

for tool in pigz zstd awk /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "run_codecs: $tool not found" >&2; exit 1; }
done
[[ -x $bench ]] || { echo "run_codecs: build $bench first (cmake --build $build --target bench_codecs)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
input=${1:-}
if [[ -z $input ]]; then
    input=$work/input.bin
    # Text and binaries, as archives usually hold them.
    { find /usr/share/doc /usr/share/common-licenses -type f -size -1M -print0 2>/dev/null |
          xargs -0 cat 2>/dev/null || true
      find /usr/bin -type f -size -4M -print0 | xargs -0 cat 2>/dev/null || true
    } | head -c $((64 << 20)) >"$input"
fi
bytes=$(stat -c %s "$input")

# The zstd command-line settings equal to our writer's at a "level": the
# same library level, window and job size (content checksums are on in both).
zstd_args() {
    local level=$1
    if ((level <= 0)); then level=3; fi
    if ((level == 1)); then echo "-1 --zstd=wlog=22 -B8M"
    elif ((level <= 4)); then echo "-3 --zstd=wlog=23 -B8M"
    elif ((level <= 7)); then echo "-7 --zstd=wlog=23"
    else echo "-11 --zstd=wlog=23"; fi
}

# "wall cpu" in seconds of one run of a command, its output discarded.
timed() {
    /usr/bin/time -f '%e %U %S' -o "$work/time" "$@" >/dev/null
    awk '{ printf "%.6f %.6f", $1, $2 + $3 }' "$work/time"
}

field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<" $2"; }

# Keeps the run with the lower wall time of two "wall cpu" pairs.
better() { awk -v a="$1" -v b="$2" 'BEGIN { split(a, x, " "); split(b, y, " "); print (a == "" || y[1] < x[1]) ? b : a }'; }

printf 'input: %s (%d bytes); gzip level %s, zstd level %s (zstd %s); best of %s, alternating\n' \
    "$input" "$bytes" "$gzip_level" "$zstd_level" "$(zstd_args "$zstd_level")" "$repeat"
uptime
printf '%-6s %7s %10s %10s %10s %10s %8s %8s %8s\n' codec threads "ours MB/s" "tool MB/s" "ours cpu" "tool cpu" "speed" "cpu" "size"

# Ratios from two "wall cpu" pairs: tool/ours wall (above 1: we are faster)
# and ours/tool processor time (below 1: we spend less).
report() {
    awk -v c="$1" -v n="$2" -v b="$bytes" -v o="$3" -v t="$4" -v oz="$5" -v tz="$6" 'BEGIN {
        split(o, x, " "); split(t, y, " ")
        printf "%-6s %7s %10.1f %10.1f %9.2fs %9.2fs %8.2f %8.2f %8.3f\n", c, n, b / x[1] / 1e6, b / y[1] / 1e6, x[2], y[2], y[1] / x[1], x[2] / y[2], (tz > 0 ? oz / tz : 0)
    }'
}

for codec in gzip zstd; do
    for n in $threads; do
        ours="" tool="" ours_size=0
        for _ in $(seq "$repeat"); do
            if [[ $codec == gzip ]]; then
                line=$("$bench" --codec gzip --threads "$n" --level "$gzip_level" --repeat 1 "$input")
                t=$(timed pigz -p "$n" "-$gzip_level" -c "$input")
            else
                line=$("$bench" --codec zstd --threads "$n" --level "$zstd_level" --repeat 1 "$input")
                # shellcheck disable=SC2046
                t=$(timed zstd -q -T"$n" $(zstd_args "$zstd_level") -c "$input")
            fi
            ours=$(better "$ours" "$(field encode_s "$line") $(field encode_cpu_s "$line")")
            tool=$(better "$tool" "$t")
            ours_size=$(field packed "$line")
        done
        if [[ $codec == gzip ]]; then
            tool_size=$(pigz -p "$n" "-$gzip_level" -c "$input" | wc -c)
        else
            # shellcheck disable=SC2046
            tool_size=$(zstd -q -T"$n" $(zstd_args "$zstd_level") -c "$input" | wc -c)
        fi
        report "$codec" "$n" "$ours" "$tool" "$ours_size" "$tool_size"
    done
done

# Decoding, one thread each, of the same bytes: the tool's output.
printf '\n%-6s %7s %10s %10s %10s %10s %8s %8s\n' decode "" "ours MB/s" "tool MB/s" "ours cpu" "tool cpu" "speed" "cpu"
pigz -p 1 "-$gzip_level" -c "$input" >"$work/x.gz"
# shellcheck disable=SC2046
zstd -q $(zstd_args "$zstd_level") -c "$input" >"$work/x.zst"
for codec in gzip zstd; do
    ours="" tool=""
    for _ in $(seq "$repeat"); do
        if [[ $codec == gzip ]]; then
            line=$("$bench" --codec gzip --threads 1 --level "$gzip_level" --repeat 1 --decode "$work/x.gz" "$input")
            t=$(timed pigz -p 1 -dc "$work/x.gz")
        else
            line=$("$bench" --codec zstd --threads 1 --level "$zstd_level" --repeat 1 --decode "$work/x.zst" "$input")
            t=$(timed zstd -q -T1 -dc "$work/x.zst")
        fi
        ours=$(better "$ours" "$(field decode_s "$line") $(field decode_cpu_s "$line")")
        tool=$(better "$tool" "$t")
    done
    report "$codec" "" "$ours" "$tool" 0 0 | cut -c1-76
done
uptime
