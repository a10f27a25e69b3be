#!/usr/bin/env bash
# Data codec throughput beside the command-line tools, in one run on the same inputs:
#   a 100 MiB Base64 script file: DecryptLuaBuffer vs openssl enc -d -aes-128-cbc -base64 -A
#   a 100 MiB mixed corpus (text, binary, random): CompressBufferUseGZip vs gzip -9,
#   UncompressBufferUseGZip vs gzip -d (both reading the same gzip -9 file), and
#   UncompressOwnGZip (our own member of the corpus) vs gzip -d on the tool's file.
# Compression uses several threads on large inputs; the cores line shows how many the run
# may use (restrict it with e.g. taskset -c 0,1 bench/codec/run.sh).
# Builds bench_codec in an optimised build folder (BUILD, default build-bench-codec), makes
# the inputs in a temporary folder with a fresh random key and IV, and prints MB/s (10^6
# bytes per second: script file size; uncompressed corpus size both ways) and the ratios.
# Usage: bench/codec/run.sh [size in MiB, default 100]
set -euo pipefail
cd "$(dirname "$0")/../.."
mib=${1:-100}
build=${BUILD:-build-bench-codec}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIMBLE_TESTS=OFF >/dev/null
cmake --build "$build" --target bench_codec >/dev/null

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
bytes=$((mib * 1024 * 1024))

# Script-like text whose ciphertext's Base64 is about the target size.
script_plain=$((bytes / 4 * 3 - 16))
awk -v n="$script_plain" 'BEGIN {
    srand(7); s = 0;
    while (s < n) {
        line = sprintf("local item_%d = { id = %d, name = \"name_%x\", weight = %.3f }\n", s, int(rand() * 100000), int(rand() * 1e9), rand() * 10);
        printf "%s", line; s += length(line);
    }
}' | head -c "$script_plain" > "$tmp/script.lua" || true
key=$(openssl rand -hex 8)  # 16 ASCII characters
iv=$(openssl rand -hex 8)
hex() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }
openssl enc -aes-128-cbc -K "$(hex "$key")" -iv "$(hex "$iv")" -base64 -A -in "$tmp/script.lua" -out "$tmp/script.b64"

# Mixed corpus: a third text, a third binary (the machine's own libraries), a third random.
third=$((bytes / 3))
awk -v n="$third" 'BEGIN {
    srand(11); s = 0;
    while (s < n) {
        line = sprintf("{\"Platform\":\"android\",\"ChannelID\":%d,\"GameHost\":\"10.%d.%d.%d\",\"Desc\":\"line %d of the corpus\"}\n", int(rand() * 9), int(rand() * 255), int(rand() * 255), int(rand() * 255), s);
        printf "%s", line; s += length(line);
    }
}' | head -c "$third" > "$tmp/corpus" || true
find /usr/lib /usr/bin -type f -size +100k 2>/dev/null | sort | xargs cat 2>/dev/null | head -c "$third" >> "$tmp/corpus" || true
openssl rand "$((bytes - $(stat -c %s "$tmp/corpus")))" >> "$tmp/corpus"
gzip -9 -c "$tmp/corpus" > "$tmp/corpus.gz"

# Best wall time of three runs of a command, in seconds.
best() {
    local best_t="" t0 t1 t
    for _ in 1 2 3; do
        t0=$(date +%s.%N)
        "$@"
        t1=$(date +%s.%N)
        t=$(calc "$t1 - $t0")
        if [[ -z "$best_t" ]] || [[ $(calc "$t < $best_t") == 1.000000 ]]; then best_t=$t; fi
    done
    echo "$best_t"
}
peer_dec() { openssl enc -d -aes-128-cbc -K "$(hex "$key")" -iv "$(hex "$iv")" -base64 -A -in "$tmp/script.b64" -out /dev/null; }
peer_gz() { gzip -9 -c "$tmp/corpus" > /dev/null; }
peer_gunzip() { gzip -d -c "$tmp/corpus.gz" > /dev/null; }

script_size=$(stat -c %s "$tmp/script.b64")
corpus_size=$(stat -c %s "$tmp/corpus")
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
mbps() { calc "$1 / $2 / 1e6"; }
t_dec=$(best peer_dec)
t_gz=$(best peer_gz)
t_gunzip=$(best peer_gunzip)

CODEC_BENCH_SCRIPT="$tmp/script.b64" CODEC_BENCH_KEY="$key" CODEC_BENCH_IV="$iv" \
CODEC_BENCH_CORPUS="$tmp/corpus" CODEC_BENCH_GZ="$tmp/corpus.gz" \
    "$build/bench_codec" --benchmark_format=json > "$tmp/ours.json" 2> "$tmp/bench.err" || { cat "$tmp/bench.err"; exit 1; }
# The JSON report has one member per line: "name": "BM_x/real_time", ... "bytes_per_second": v.
field() {
    awk -v n="$1" -v f="\"$2\":" '
        $1 == "\"name\":" { name = $2; gsub(/[",]/, "", name); sub(/\/.*/, "", name) }
        name == n && $1 == f { v = $2; sub(/,$/, "", v); print v; exit }' "$tmp/ours.json"
}
ours() { field "$1" bytes_per_second | awk '{ printf "%.1f", $1 / 1e6 }'; }
printf 'inputs: script file %d bytes, corpus %d bytes (gzip -9: %d bytes)\n' \
    "$script_size" "$corpus_size" "$(stat -c %s "$tmp/corpus.gz")"
printf 'cores: %d\n' "$(nproc)"
printf '%-34s %10s   %-44s %10s %7s\n' "ours" "MB/s" "peer" "MB/s" "ratio"
row() {
    local o; o=$(ours "$1")
    local p; p=$(mbps "$3" "$4")
    printf '%-34s %10s   %-44s %10.1f %6.2fx\n' "$1" "$o" "$2" "$p" "$(calc "$o / $p")"
}
row BM_DecryptLuaBuffer "openssl enc -d -aes-128-cbc -base64 -A" "$script_size" "$t_dec"
row BM_DecryptLuaBufferFromFile "openssl enc -d -aes-128-cbc -base64 -A" "$script_size" "$t_dec"
row BM_CompressBufferUseGZip "gzip -9" "$corpus_size" "$t_gz"
row BM_UncompressBufferUseGZip "gzip -d" "$corpus_size" "$t_gunzip"
row BM_UncompressOwnGZip "gzip -d" "$corpus_size" "$t_gunzip"
ours_size=$(field BM_CompressBufferUseGZip size | awk '{ printf "%d", $1 }')
peer_size=$(stat -c %s "$tmp/corpus.gz")
printf 'compression ratio: ours %.4f (%d bytes), gzip -9 %.4f (%d bytes)\n' \
    "$(calc "$corpus_size / $ours_size")" "$ours_size" "$(calc "$corpus_size / $peer_size")" "$peer_size"
