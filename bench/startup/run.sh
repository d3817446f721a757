#!/usr/bin/env bash
# Start-up benchmark: from process start to the first painted frame of the main view, with a
# release build, an empty data folder and no credential service (its absence is detected at once).
#   bench/startup/run.sh [runs]
# CONFIGS=N seeds the data folder with N saved connections before each run.
# KEYRING=1 runs it against a real Secret Service in a private D-Bus session instead, so the
# secrets read on load take their real time.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ -n "${KEYRING:-}" ] && [ -z "${CORVANTA_BENCH_IN_KEYRING:-}" ]; then
  exec env CORVANTA_BENCH_IN_KEYRING=1 tests/support/with-keyring bash bench/startup/run.sh "$@"
fi
build=${CORVANTA_BUILD_DIR:-build-release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANTA_BUILD_TESTS=OFF -DCORVANTA_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target corvanta >/dev/null
runs=${1:-15}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run" QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export CORVANTA_STARTUP_PROBE=1
[ -n "${CORVANTA_BENCH_IN_KEYRING:-}" ] || export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
inproc=() ; whole=()
seed=""
if [ -n "${CONFIGS:-}" ]; then
  seed="$home/seed.json"
  node -e '
    const n = +process.argv[1], configs = [];
    for (let i = 0; i < n; i++)
      configs.push({id: "cfg_bench" + i, name: "Server " + i, transport: i % 3 ? "stdio" : "streamable-http",
        stdio: {command: "npx", args: "-y @modelcontextprotocol/server-everything", env: {}},
        http: {url: "https://example.com/mcp/" + i, headers: {}, authMode: "none"}});
    const state = {state: {configs, activeConfigId: "cfg_bench0"}, version: 0};
    process.stdout.write(JSON.stringify({"corvanta-connections": JSON.stringify(state)}));
  ' "$CONFIGS" > "$seed"
fi
for i in $(seq "$runs"); do
  rm -rf "$XDG_DATA_HOME"
  if [ -n "$seed" ]; then
    mkdir -p "$XDG_DATA_HOME/com.velmora.corvanta" && cp "$seed" "$XDG_DATA_HOME/com.velmora.corvanta/storage.json"
  fi
  t0=$(date +%s%N)
  line=$("$build/bin/corvanta" 2>/dev/null | grep 'first frame')
  t1=$(date +%s%N)
  inproc+=("$(echo "$line" | awk '{print $3}')")
  whole+=("$(( (t1 - t0) / 1000000 ))")
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo "runs: $runs"
echo "main() to first painted frame (ms), median: $(median "${inproc[@]}")  all: ${inproc[*]}"
echo "whole process, start to first frame and exit (ms), median: $(median "${whole[@]}")  all: ${whole[*]}"
