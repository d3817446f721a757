// The same workloads as mcp_bench, driven by the official TypeScript SDK client.
// Usage: node sdk-bench.mjs <roundtrips|big|flood> <n>
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [workload, nText] = process.argv.slice(2);
const n = Number(nText);
const here = path.dirname(fileURLToPath(import.meta.url));

const client = new Client({ name: 'sdk-bench', version: '1.0.0' }, { capabilities: {} });
let notifications = 0;
client.fallbackNotificationHandler = async () => { ++notifications; };
// The SDK refuses lines over 10 MiB unless told otherwise.
const maxBufferSize = 1024 * 1024 * 1024;
await client.connect(new StdioClientTransport({ command: process.execPath, args: [path.join(here, 'bench-server.js')], stderr: 'inherit', maxBufferSize }));

const call = (name, args) => client.callTool({ name, arguments: args }, undefined, { timeout: 600000 });
for (let i = 0; i < 200; ++i)
  await call('echo', { text: 'warm-up' });

const started = process.hrtime.bigint();
const seconds = () => Number(process.hrtime.bigint() - started) / 1e9;
const report = { impl: 'sdk', workload, n };
if (workload === 'roundtrips') {
  for (let i = 0; i < n; ++i)
    await call('echo', { text: 'hello' });
  report.seconds = seconds();
  report.rate = n / report.seconds;
} else if (workload === 'big') {
  const result = await call('big', { bytes: n });
  report.seconds = seconds();
  if (result.content[0].text.length !== n)
    throw new Error('short result');
  report.peakRssBytes = process.resourceUsage().maxRSS * 1024;
} else if (workload === 'flood') {
  await call('flood', { count: n });
  // Handlers may still be queued behind the result.
  while (notifications < n)
    await new Promise((resolve) => setImmediate(resolve));
  report.seconds = seconds();
  report.rate = n / report.seconds;
} else {
  throw new Error(`unknown workload ${workload}`);
}
console.log(JSON.stringify(report));
await client.close();
