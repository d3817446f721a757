#!/bin/sh
# Whole-process time of `corvanta-cli tools/list` against a stdio server, side by side with the
# SDK-based node script doing the same, in alternating rounds; prints the medians and their ratio.
# Usage: bench/cli/run.sh [path/to/corvanta-cli] [rounds]
# The server is the small benchmark server (bench/mcp/bench-server.js) and the reference server.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
cli=${1:-$root/build/bin/corvanta-cli}
rounds=${2:-10}
everything=$root/node_modules/@modelcontextprotocol/server-everything/dist/index.js

# Milliseconds of wall time for one run of the command.
ms() {
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  echo $((($(date +%s%N) - start) / 1000000))
}
median() { sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

for server in "$here/../mcp/bench-server.js" "$everything stdio"; do
  ours=$(mktemp) sdk=$(mktemp)
  # shellcheck disable=SC2086 # the server line is split into its words on purpose
  for _ in $(seq "$rounds"); do
    ms "$cli" --compact tools/list -- node $server >>"$ours"
    ms node "$here/sdk-tools-list.mjs" node $server >>"$sdk"
  done
  a=$(median <"$ours") b=$(median <"$sdk")
  echo "$(basename "${server%% *}"): corvanta-cli ${a} ms, SDK script ${b} ms, ratio $(echo "$a $b" | awk '{ printf "%.2f", $1 / $2 }') (median of $rounds)"
  rm -f "$ours" "$sdk"
done
