#!/usr/bin/env bash
# Compares the gzip (deflate) and zstd writers with pigz -p N and zstd -T N
# on the same input, per thread count, and prints RATIOS (ours / theirs):
# throughput above 1 means faster than the tool, size above 1 means larger
# output. Decoding is compared on one thread (pigz -d, zstd -d).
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

for tool in pigz zstd awk; do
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

# Best wall time in seconds of a command, over REPEAT runs.
best_time() {
    local best="" start end t
    for _ in $(seq "$repeat"); do
        start=$(date +%s.%N)
        "$@" >/dev/null
        end=$(date +%s.%N)
        t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
        if [[ -z $best ]] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
    done
    echo "$best"
}

field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<" $2"; }

printf 'input: %s (%d bytes); gzip level %s, zstd level %s; best of %s\n' "$input" "$bytes" "$gzip_level" "$zstd_level" "$repeat"
printf '%-6s %7s %12s %12s %12s %12s\n' codec threads "ours MB/s" "tool MB/s" "speed ratio" "size ratio"

for codec in gzip zstd; do
    for n in $threads; do
        level=$gzip_level
        [[ $codec == zstd ]] && level=$zstd_level
        line=$("$bench" --codec "$codec" --threads "$n" --level "$level" --repeat "$repeat" "$input")
        ours_s=$(field encode_s "$line")
        ours_size=$(field packed "$line")
        if [[ $codec == gzip ]]; then
            tool_s=$(best_time pigz -p "$n" "-$level" -c "$input")
            tool_size=$(pigz -p "$n" "-$level" -c "$input" | wc -c)
        else
            tool_s=$(best_time zstd -q -T"$n" "-$level" -c "$input")
            tool_size=$(zstd -q -T"$n" "-$level" -c "$input" | wc -c)
        fi
        awk -v c="$codec" -v n="$n" -v b="$bytes" -v os="$ours_s" -v ts="$tool_s" -v oz="$ours_size" -v tz="$tool_size" \
            'BEGIN { printf "%-6s %7d %12.1f %12.1f %12.2f %12.3f\n", c, n, b / os / 1e6, b / ts / 1e6, ts / os, oz / tz }'
    done
done

# Decoding, one thread each.
printf '\n%-6s %12s %12s %12s\n' decode "ours MB/s" "tool MB/s" "speed ratio"
for codec in gzip zstd; do
    level=$gzip_level
    [[ $codec == zstd ]] && level=$zstd_level
    line=$("$bench" --codec "$codec" --threads 1 --level "$level" --repeat "$repeat" "$input")
    ours_s=$(field decode_s "$line")
    if [[ $codec == gzip ]]; then
        pigz -p 1 "-$level" -c "$input" >"$work/x.gz"
        tool_s=$(best_time pigz -p 1 -dc "$work/x.gz")
    else
        zstd -q "-$level" -c "$input" >"$work/x.zst"
        tool_s=$(best_time zstd -q -T1 -dc "$work/x.zst")
    fi
    awk -v c="$codec" -v b="$bytes" -v os="$ours_s" -v ts="$tool_s" \
        'BEGIN { printf "%-6s %12.1f %12.1f %12.2f\n", c, b / os / 1e6, b / ts / 1e6, ts / os }'
done
