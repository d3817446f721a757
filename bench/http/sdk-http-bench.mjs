// The same workloads as http_bench, driven by the official TypeScript SDK client.
// Usage: node sdk-http-bench.mjs <url> <roundtrips|big> <n>
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const [url, workload, nText] = process.argv.slice(2);
const n = Number(nText);
const client = new Client({ name: 'sdk-bench', version: '1.0.0' }, { capabilities: {} });
await client.connect(new StreamableHTTPClientTransport(new URL(url)));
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
} else {
  throw new Error(`unknown workload ${workload}`);
}
console.log(JSON.stringify(report));
await client.close();
