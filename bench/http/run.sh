#!/usr/bin/env bash
# HTTP downloads through HttpManager beside the curl command line, in one run, from one nginx
# on loopback (its own config, folder and pid, on a free 127.0.0.1 port):
#   5,000 sequential downloads of 4 KiB files: HttpManager with frames run back to back
#     (each download started in the callback of the one before) vs a single curl process
#     given all the URLs (one keep-alive connection);
#   50 downloads of a 10 MiB file: MB/s (10^6 bytes per second) and peak memory.
# Each side runs three times, alternating; the best wall time counts. Prints the figures
# and the ratios (curl / HttpManager: above 1 means HttpManager is faster).
# Builds bench_http in an optimised build folder (BUILD, default build-bench-http).
# Usage: bench/http/run.sh [small file count, default 5000] [large download count, default 50]
set -euo pipefail
cd "$(dirname "$0")/../.."
small_count=${1:-5000}
big_count=${2:-50}
build=${BUILD:-build-bench-http}
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIMBLE_TESTS=OFF >/dev/null
cmake --build "$build" --target bench_http >/dev/null

tmp=$(mktemp -d)
nginx_pid=""
cleanup() {
    if [[ -n "$nginx_pid" ]]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
    rm -rf "$tmp"
}
trap cleanup EXIT
chmod 755 "$tmp"

mkdir -p "$tmp/small"
head -c $((small_count * 4096)) /dev/urandom | split -b 4096 -a 5 -d - "$tmp/small/f"
head -c $((10 * 1024 * 1024)) /dev/urandom > "$tmp/big.bin"
chmod -R a+rX "$tmp"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$tmp/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $tmp/nginx.pid;
error_log $tmp/error.log warn;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  keepalive_timeout 300s;
  client_body_temp_path $tmp/body;
  proxy_temp_path $tmp/proxy;
  fastcgi_temp_path $tmp/fastcgi;
  uwsgi_temp_path $tmp/uwsgi;
  scgi_temp_path $tmp/scgi;
  default_type application/octet-stream;
  server { listen 127.0.0.1:$port; root $tmp; }
}
CONF
nginx -p "$tmp" -e "$tmp/error.log" -c "$tmp/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do
    if curl -s -o /dev/null --noproxy '*' "http://127.0.0.1:$port/big.bin"; then break; fi
    sleep 0.05
done

base="http://127.0.0.1:$port"
ls "$tmp/small" | sort | sed "s|^|$base/small/|" > "$tmp/small.txt"
seq 1 "$big_count" | sed "s|^|$base/big.bin?i=|" > "$tmp/big.txt"
for list in small big; do
    sed 's|.*|url = "&"\noutput = "/dev/null"|' "$tmp/$list.txt" > "$tmp/$list.curl"
done

# curl: prints "wall cpu maxrss_kb" from /usr/bin/time.
run_curl() {
    /usr/bin/time -f "%e %U %S %M" -o "$tmp/time.out" curl -s --noproxy '*' -K "$tmp/$1.curl"
    awk '{ printf "%s %.6f %s\n", $1, $2 + $3, $4 }' "$tmp/time.out"
}
# HttpManager: the same three figures from the program's own line (its own clock), then
# the CPU of everything but the main thread (the network side).
run_ours() {
    local line
    line=$("$build/bench_http" "$tmp/$1.txt" "bench.test")
    echo "$line" >> "$tmp/ours.log"
    echo "$line" | awk '{ for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] } print v["wall_s"], v["cpu_s"], v["maxrss_kb"], v["cpu_s"] - v["main_cpu_s"] }'
}
# Best (lowest wall) of three alternating rounds: "wall cpu maxrss" per side.
measure() {
    local list=$1 best_c="" best_o="" c o
    for _ in 1 2 3; do
        c=$(run_curl "$list")
        o=$(run_ours "$list")
        if [[ -z "$best_c" ]] || awk -v a="${c%% *}" -v b="${best_c%% *}" 'BEGIN { exit !(a < b) }'; then best_c=$c; fi
        if [[ -z "$best_o" ]] || awk -v a="${o%% *}" -v b="${best_o%% *}" 'BEGIN { exit !(a < b) }'; then best_o=$o; fi
    done
    echo "$best_c|$best_o"
}

small=$(measure small)
big=$(measure big)

echo "HTTP downloads from nginx on loopback (best of 3; ratio = curl / HttpManager, above 1 is faster)"
echo "$small" | awk -F'|' -v n="$small_count" '{
    split($1, c, " "); split($2, o, " ");
    printf "%d x 4 KiB sequential:\n", n;
    printf "  curl         %8.3f s  %7.1f us/file wall  %7.1f us/file CPU\n", c[1], c[1] * 1e6 / n, c[2] * 1e6 / n;
    printf "  HttpManager  %8.3f s  %7.1f us/file wall  %7.1f us/file CPU, of which %.1f off the main thread\n", o[1], o[1] * 1e6 / n, o[2] * 1e6 / n, o[4] * 1e6 / n;
    printf "               (the main thread runs frames back to back, so it is busy all the time)\n";
    printf "  ratio (wall) %8.2f   target >= 1\n", c[1] / o[1];
}'
echo "$big" | awk -F'|' -v n="$big_count" '{
    split($1, c, " "); split($2, o, " ");
    bytes = n * 10 * 1048576;
    printf "%d x 10 MiB:\n", n;
    printf "  curl         %8.1f MB/s  peak %6.1f MiB\n", bytes / c[1] / 1e6, c[3] / 1024;
    printf "  HttpManager  %8.1f MB/s  peak %6.1f MiB (target under %.1f MiB: 2.5 x 10 MiB + 50 MiB)\n", bytes / o[1] / 1e6, o[3] / 1024, 2.5 * 10 + 50;
    printf "  ratio (MB/s) %8.2f   target >= %.2f (within 1.2x)\n", c[1] / o[1], 1 / 1.2;
}'
if grep -q 'failed=[1-9]' "$tmp/ours.log"; then
    echo "some HttpManager downloads failed:" >&2
    grep 'failed=[1-9]' "$tmp/ours.log" >&2
    exit 1
fi
