#!/bin/sh
# One small run of each http_bench workload against the benchmark server, and of the 2026-07-28
# round trips (ours and the v2 SDK client's) against the v2 SDK server, for the test run.
#   smoke.sh HTTP_BENCH
set -eu
here=$(cd "$(dirname "$0")" && pwd)
log=$(mktemp)
server=
cleanup() { [ -n "$server" ] && kill "$server" 2>/dev/null; rm -f "$log"; }
trap cleanup EXIT
listen() { # server command...: starts it, sets server and url
  : >"$log"
  PORT=0 "$@" >"$log" 2>&1 &
  server=$!
  tries=0
  until grep -q '^port' "$log"; do
    tries=$((tries + 1))
    [ "$tries" -lt 300 ] || { cat "$log"; exit 1; }
    sleep 0.1
  done
  url="http://127.0.0.1:$(awk '/^port/{print $2}' "$log")/mcp"
}
listen node "$here/bench-http-server.js"
"$1" "$url" roundtrips 50
"$1" "$url" big 100000
kill "$server"
server=
listen node "$here/../mcp/modern-bench-server.mjs" http json
"$1" --era 2026-07-28 "$url" roundtrips 50
node "$here/../mcp/sdk-modern-bench.mjs" "$url" roundtrips 50
