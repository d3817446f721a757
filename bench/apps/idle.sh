#!/usr/bin/env bash
# Idle memory and start-up of the window without an app, for two builds side by side (e.g. before
# and after a change): PSS of the process 3 s after start, with an empty data folder, and the
# start-up probe's main() to first painted frame. Each figure is the median of the runs.
#   bench/apps/idle.sh BUILD_DIR [OTHER_BUILD_DIR] [runs]
set -euo pipefail
cd "$(dirname "$0")/../.."
builds=("$1")
[ -n "${2:-}" ] && builds+=("$2")
runs=${3:-7}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run" QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
for build in "${builds[@]}"; do
  pss=() frame=()
  for i in $(seq "$runs"); do
    rm -rf "$XDG_DATA_HOME"
    frame+=("$(CORVANTA_STARTUP_PROBE=1 "$build/bin/corvanta" 2>/dev/null | grep 'first frame' | awk '{print $3}')")
    rm -rf "$XDG_DATA_HOME"
    "$build/bin/corvanta" >/dev/null 2>&1 &
    pid=$!
    sleep 3
    pss+=("$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup")")
    kill "$pid"; wait "$pid" 2>/dev/null || true
  done
  echo "$build: idle PSS $(median "${pss[@]}") KiB (all: ${pss[*]}), main() to first frame $(median "${frame[@]}") ms"
done
