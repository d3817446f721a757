#!/bin/sh
# One small run of each http_bench workload against the benchmark server, for the test run.
#   smoke.sh HTTP_BENCH
set -eu
here=$(cd "$(dirname "$0")" && pwd)
log=$(mktemp)
server=
cleanup() { [ -n "$server" ] && kill "$server" 2>/dev/null; rm -f "$log"; }
trap cleanup EXIT
PORT=0 node "$here/bench-http-server.js" >"$log" 2>&1 &
server=$!
tries=0
until grep -q '^port' "$log"; do
  tries=$((tries + 1))
  [ "$tries" -lt 300 ] || { cat "$log"; exit 1; }
  sleep 0.1
done
url="http://127.0.0.1:$(awk '/^port/{print $2}' "$log")/mcp"
"$1" "$url" roundtrips 50
"$1" "$url" big 100000
