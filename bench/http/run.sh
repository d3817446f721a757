#!/bin/sh
# Our Streamable HTTP client and the official TypeScript SDK client through the same workloads
# against the same server (bench-http-server.js); then the 2026-07-28 round trips, ours against
# the v2 SDK client on the v2 SDK server (bench/mcp/modern-bench-server.mjs); then the
# event-stream parser on its own.
# Runs are paired, ours then the SDK's, A B A B ...: each pair gives one ratio, and the median
# of those ratios is reported, so load that drifts during the run hits both sides of a pair alike.
# Usage: bench/http/run.sh [build dir] (default: build)
# PAIRS=n sets the pairs per workload (default 7); HTTP_BENCH=path runs another http_bench build;
# ERA=2026-07-28 runs the 2026-07-28 round trips only.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
ours=${HTTP_BENCH:-$build/bench/http/http_bench}
pairs=${PAIRS:-7}
out=$(mktemp)
log=$(mktemp)
errors=$(mktemp)
cleanup() { [ -n "${server:-}" ] && kill "$server" 2>/dev/null; rm -f "$out" "$log" "$errors"; }
trap cleanup EXIT

modern=$here/../mcp/modern-bench-server.mjs
listen() { # server command...: starts it, sets server and url
  : >"$log"
  PORT=0 "$@" >"$log" 2>&1 &
  server=$!
  while ! grep -q '^port' "$log"; do sleep 0.1; done
  url="http://127.0.0.1:$(awk '/^port/{print $2}' "$log")/mcp"
}

for answer in json sse; do
  [ "${ERA:-}" != 2026-07-28 ] || break
  ANSWER=$answer PORT=0 node "$here/bench-http-server.js" >"$log" 2>&1 &
  server=$!
  while ! grep -q '^port' "$log"; do sleep 0.1; done
  url="http://127.0.0.1:$(awk '/^port/{print $2}' "$log")/mcp"
  for workload in "roundtrips 3000" "big 10000000"; do
    pair=1
    while [ "$pair" -le "$pairs" ]; do
      # shellcheck disable=SC2086 # the workload is two words on purpose
      "$ours" "$url" $workload | sed "s/^{/{\"answer\":\"$answer\",\"pair\":$pair,/" >>"$out"
      # shellcheck disable=SC2086
      node "$here/sdk-http-bench.mjs" "$url" $workload 2>>"$errors" | sed "s/^{/{\"answer\":\"$answer\",\"pair\":$pair,/" >>"$out"
      pair=$((pair + 1))
    done
  done
  kill "$server"
  server=
done

for answer in json sse; do
  listen node "$modern" http "$answer"
  pair=1
  while [ "$pair" -le "$pairs" ]; do
    "$ours" --era 2026-07-28 "$url" roundtrips 3000 | sed "s/^{/{\"answer\":\"$answer\",\"pair\":$pair,/" >>"$out"
    node "$here/../mcp/sdk-modern-bench.mjs" "$url" roundtrips 3000 2>>"$errors" | sed "s/^{/{\"answer\":\"$answer\",\"pair\":$pair,/" >>"$out"
    pair=$((pair + 1))
  done
  kill "$server"
  server=
done

# The SDK warns of its abort listeners on every call past 1,500; anything else it says is shown.
grep -v -e MaxListenersExceededWarning -e 'node --trace-warnings' "$errors" >&2 || true

node - "$out" <<'JS'
const fs = require('node:fs');
const rows = fs.readFileSync(process.argv[2], 'utf8').trim().split('\n').map((l) => JSON.parse(l));
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
// One figure per pair: ours over the SDK's.
const paired = (answer, workload, key, era) => {
  const pick = (impl) => rows.filter((r) => r.answer === answer && r.impl === impl && r.workload === workload && r.era === era);
  const a = pick('corvanta'), b = pick('sdk');
  const ratios = a.map((r) => r[key] / b.find((s) => s.pair === r.pair)[key]);
  return { ours: median(a.map((r) => r[key])), sdk: median(b.map((r) => r[key])), ratio: median(ratios),
    min: Math.min(...ratios), max: Math.max(...ratios), cpu: median(a.map((r) => r.cpuMicrosPerCall ?? 0)), n: ratios.length };
};
const spread = (p) => `(${p.n} pairs, ${p.min.toFixed(2)}-${p.max.toFixed(2)})`;
for (const answer of ['json', 'sse']) {
  if (!rows.some((r) => r.answer === answer && !r.era))
    continue;
  const rt = paired(answer, 'roundtrips', 'rate');
  const big = paired(answer, 'big', 'seconds');
  console.log(`answers as ${answer}, medians`);
  console.log(`  tools/call round trips/s  corvanta ${rt.ours.toFixed(0).padStart(7)}  sdk ${rt.sdk.toFixed(0).padStart(7)}  ratio ${rt.ratio.toFixed(2)}x ${spread(rt)} (target >= 1.5x) ${rt.ratio >= 1.5 ? 'met' : 'MISSED'}  our CPU ${rt.cpu.toFixed(0)} us/call`);
  console.log(`  10 MB result s            corvanta ${big.ours.toFixed(3).padStart(7)}  sdk ${big.sdk.toFixed(3).padStart(7)}  ratio ${big.ratio.toFixed(2)}x ${spread(big)} (target <= 0.5x) ${big.ratio <= 0.5 ? 'met' : 'MISSED'}`);
}
for (const answer of ['json', 'sse']) {
  const rt = paired(answer, 'roundtrips', 'rate', '2026-07-28');
  console.log(`2026-07-28 against the v2 SDK server and client, answers as ${answer}, medians`);
  console.log(`  tools/call round trips/s  corvanta ${rt.ours.toFixed(0).padStart(7)}  sdk v2 ${rt.sdk.toFixed(0).padStart(7)}  ratio ${rt.ratio.toFixed(2)}x ${spread(rt)} (target >= 2x) ${rt.ratio >= 2 ? 'met' : 'MISSED'}  our CPU ${rt.cpu.toFixed(0)} us/call`);
}
JS
[ "${ERA:-}" = 2026-07-28 ] && exit 0
echo
"$build/bench/http/bench_eventstream"
