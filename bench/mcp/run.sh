#!/bin/sh
# Runs our stdio client and the official TypeScript SDK client through the same workloads
# against the same fixture server, side by side, and prints the ratios; then the 2026-07-28
# round trips, ours against the v2 SDK client on the v2 SDK server (modern-bench-server.mjs).
# Usage: bench/mcp/run.sh [path/to/mcp_bench]   (default: build-mcp-rel, built when missing)
# ERA=2026-07-28 runs the 2026-07-28 round trips only; PAIRS=n sets their pairs (default 7).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
ours=${1:-$root/build-mcp-rel/bench/mcp/mcp_bench}
if [ ! -x "$ours" ]; then
  cmake -S "$root" -B "$root/build-mcp-rel" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C "$root/build-mcp-rel" -j2 mcp_bench mcp_bench_raw >/dev/null
  ours=$root/build-mcp-rel/bench/mcp/mcp_bench
fi
raw=$(dirname "$ours")/mcp_bench_raw
pairs=${PAIRS:-7}
out=$(mktemp)
trap 'rm -f "$out"' EXIT

# 2026-07-28 round trips, paired ours then the SDK's, A B A B ...: each pair gives one ratio and
# the median of those is reported, so load that drifts during the run hits both sides of a pair alike.
modern() {
  pair=1
  while [ "$pair" -le "$pairs" ]; do
    "$ours" --era 2026-07-28 roundtrips 20000 2>/dev/null | sed "s/^{/{\"pair\":$pair,/" >>"$out"
    node "$here/sdk-modern-bench.mjs" stdio roundtrips 20000 | sed "s/^{/{\"pair\":$pair,/" >>"$out"
    if [ -x "$raw" ]; then "$raw" --era 2026-07-28 20000 | sed "s/^{/{\"pair\":$pair,/" >>"$out"; fi
    pair=$((pair + 1))
  done
  node - "$out" <<'JS'
const fs = require('node:fs');
const rows = fs.readFileSync(process.argv[2], 'utf8').trim().split('\n').map((l) => JSON.parse(l)).filter((r) => r.era === '2026-07-28');
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const ours = rows.filter((r) => r.impl === 'corvanta'), sdk = rows.filter((r) => r.impl === 'sdk');
const ratios = ours.map((r) => r.rate / sdk.find((s) => s.pair === r.pair).rate);
const ratio = median(ratios);
console.log(`2026-07-28 round trips/s over stdio, medians  corvanta ${median(ours.map((r) => r.rate)).toFixed(0).padStart(7)}  ` +
  `sdk v2 ${median(sdk.map((r) => r.rate)).toFixed(0).padStart(7)}  ratio ${ratio.toFixed(2)}x (${ratios.length} pairs, ` +
  `${Math.min(...ratios).toFixed(2)}-${Math.max(...ratios).toFixed(2)}) (target >= 2x) ${ratio >= 2 ? 'met' : 'MISSED'}  ` +
  `our CPU ${median(ours.map((r) => r.cpuMicrosPerCall)).toFixed(1)} us/call`);
const raw = rows.filter((r) => r.impl === 'raw');
if (raw.length) {
  const ceiling = median(raw.map((r) => r.rate / sdk.find((s) => s.pair === r.pair).rate));
  console.log(`  bare blocking pipe client ${median(raw.map((r) => r.rate)).toFixed(0)}/s: the ceiling the server sets, ${ceiling.toFixed(2)}x the SDK's`);
}
JS
}
if [ "${ERA:-}" = 2026-07-28 ]; then
  modern
  exit 0
fi

run() { # impl workload n
  case $1 in
  corvanta) "$ours" "$2" "$3" 2>/dev/null ;;
  raw) if [ -x "$raw" ]; then "$raw" "$3"; fi ;;
  *) node "$here/sdk-bench.mjs" "$2" "$3" ;;
  esac
}

# Alternate the two clients so that background load hits both alike; repeated runs keep the best.
for round in 1 2 3; do
  for impl in corvanta sdk raw; do run $impl roundtrips 20000 >>"$out"; done
done
for round in 1 2; do
  for impl in corvanta sdk; do run $impl flood 100000 >>"$out"; done
done
for impl in corvanta sdk; do run $impl big 10000000 >>"$out"; done
for impl in corvanta sdk; do run $impl big 50000000 >>"$out"; done

node - "$out" <<'JS'
const fs = require('node:fs');
const rows = fs.readFileSync(process.argv[2], 'utf8').trim().split('\n').map((l) => JSON.parse(l)).filter((r) => !r.era);
const best = (impl, workload, n, key, better) =>
  rows.filter((r) => r.impl === impl && r.workload === workload && r.n === n).reduce((a, r) => (a && !better(r[key], a[key]) ? a : r), null);
const hi = (a, b) => a > b, lo = (a, b) => a < b;
const line = (label, value, target, ok) => console.log(`${label.padEnd(44)} ${value.padEnd(28)} target ${target.padEnd(10)} ${ok ? 'met' : 'MISSED'}`);

const rt = [best('corvanta', 'roundtrips', 20000, 'rate', hi), best('sdk', 'roundtrips', 20000, 'rate', hi)];
const raw = best('raw', 'roundtrips', 20000, 'rate', hi);
console.log(`round trips/s        corvanta ${rt[0].rate.toFixed(0).padStart(8)}   sdk ${rt[1].rate.toFixed(0).padStart(8)}` +
  (raw ? `   bare blocking pipe client ${raw.rate.toFixed(0)} (the ceiling the fixture sets)` : ''));
const fl = [best('corvanta', 'flood', 100000, 'rate', hi), best('sdk', 'flood', 100000, 'rate', hi)];
console.log(`notifications/s      corvanta ${fl[0].rate.toFixed(0).padStart(8)}   sdk ${fl[1].rate.toFixed(0).padStart(8)}`);
const b10 = [best('corvanta', 'big', 10000000, 'seconds', lo), best('sdk', 'big', 10000000, 'seconds', lo)];
const b50 = [best('corvanta', 'big', 50000000, 'seconds', lo), best('sdk', 'big', 50000000, 'seconds', lo)];
for (const [name, b] of [['10 MB', b10], ['50 MB', b50]])
  console.log(`${name} result s      corvanta ${b[0].seconds.toFixed(3).padStart(8)}   sdk ${b[1].seconds.toFixed(3).padStart(8)}   peak RSS corvanta ${(b[0].peakRssBytes / 1e6).toFixed(0)} MB, sdk ${(b[1].peakRssBytes / 1e6).toFixed(0)} MB`);
console.log('');
const r1 = rt[0].rate / rt[1].rate, r2 = b10[0].seconds / b10[1].seconds, r3 = b50[0].seconds / b50[1].seconds;
const mem = b50[0].peakRssBytes / 50000000, r4 = fl[0].rate / fl[1].rate;
line('round trips, corvanta / sdk', `${r1.toFixed(2)}x`, '>= 2x', r1 >= 2);
line('10 MB result time, corvanta / sdk', `${r2.toFixed(3)}x`, '<= 0.5x', r2 <= 0.5);
line('50 MB result time, corvanta / sdk', `${r3.toFixed(3)}x`, '<= 0.1x', r3 <= 0.1);
line('50 MB peak RSS / payload (corvanta)', `${mem.toFixed(2)}x`, '< 4x', mem < 4);
line('notifications, corvanta / sdk', `${r4.toFixed(2)}x`, '>= 4x', r4 >= 4);
JS
echo
modern
