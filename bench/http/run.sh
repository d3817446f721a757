#!/bin/sh
# Our Streamable HTTP client and the official TypeScript SDK client through the same workloads
# against the same server (bench-http-server.js) in one run, side by side; then the
# event-stream parser on its own. Best of several alternated runs, so that background load
# hits both alike. Usage: bench/http/run.sh [build dir] (default: build)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
ours=$build/bench/http/http_bench
out=$(mktemp)
log=$(mktemp)
cleanup() { [ -n "${server:-}" ] && kill "$server" 2>/dev/null; rm -f "$out" "$log"; }
trap cleanup EXIT

for answer in json sse; do
  ANSWER=$answer PORT=0 node "$here/bench-http-server.js" >"$log" 2>&1 &
  server=$!
  while ! grep -q '^port' "$log"; do sleep 0.1; done
  url="http://127.0.0.1:$(awk '/^port/{print $2}' "$log")/mcp"
  for round in 1 2 3; do
    "$ours" "$url" roundtrips 3000 | sed "s/^{/{\"answer\":\"$answer\",/" >>"$out"
    node "$here/sdk-http-bench.mjs" "$url" roundtrips 3000 | sed "s/^{/{\"answer\":\"$answer\",/" >>"$out"
  done
  for round in 1 2 3; do
    "$ours" "$url" big 10000000 | sed "s/^{/{\"answer\":\"$answer\",/" >>"$out"
    node "$here/sdk-http-bench.mjs" "$url" big 10000000 | sed "s/^{/{\"answer\":\"$answer\",/" >>"$out"
  done
  kill "$server"
  server=
done

node - "$out" <<'JS'
const fs = require('node:fs');
const rows = fs.readFileSync(process.argv[2], 'utf8').trim().split('\n').map((l) => JSON.parse(l));
const best = (answer, impl, workload, key, better) =>
  rows.filter((r) => r.answer === answer && r.impl === impl && r.workload === workload).reduce((a, r) => (a && !better(r[key], a[key]) ? a : r), null);
const hi = (a, b) => a > b, lo = (a, b) => a < b;
for (const answer of ['json', 'sse']) {
  const rt = [best(answer, 'corvanta', 'roundtrips', 'rate', hi), best(answer, 'sdk', 'roundtrips', 'rate', hi)];
  const big = [best(answer, 'corvanta', 'big', 'seconds', lo), best(answer, 'sdk', 'big', 'seconds', lo)];
  const r1 = rt[0].rate / rt[1].rate, r2 = big[0].seconds / big[1].seconds;
  console.log(`answers as ${answer}`);
  console.log(`  tools/call round trips/s  corvanta ${rt[0].rate.toFixed(0).padStart(7)}  sdk ${rt[1].rate.toFixed(0).padStart(7)}  ratio ${r1.toFixed(2)}x (target >= 1.5x) ${r1 >= 1.5 ? 'met' : 'MISSED'}  our CPU ${rt[0].cpuMicrosPerCall.toFixed(0)} us/call`);
  console.log(`  10 MB result s            corvanta ${big[0].seconds.toFixed(3).padStart(7)}  sdk ${big[1].seconds.toFixed(3).padStart(7)}  ratio ${r2.toFixed(2)}x (target <= 0.5x) ${r2 <= 0.5 ? 'met' : 'MISSED'}`);
}
JS
echo
"$build/bench/http/bench_eventstream"
