// The 2026-07-28 round trips of mcp_bench and http_bench, driven by the v2 SDK client against
// modern-bench-server.mjs: over stdio (the server is started here) or Streamable HTTP at a URL.
// Usage: node sdk-modern-bench.mjs <stdio|URL> roundtrips <n>; prints one JSON line.
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { Client, StreamableHTTPClientTransport } from '@modelcontextprotocol/client';
import { StdioClientTransport } from '@modelcontextprotocol/client/stdio';

const [where, workload, nText] = process.argv.slice(2);
const n = Number(nText);
if (workload !== 'roundtrips')
  throw new Error(`unknown workload ${workload}`);
const here = path.dirname(fileURLToPath(import.meta.url));

const client = new Client({ name: 'sdk-bench', version: '1.0.0' }, { capabilities: {}, versionNegotiation: { mode: { pin: '2026-07-28' } } });
const transport = where === 'stdio'
  ? new StdioClientTransport({ command: process.execPath, args: [path.join(here, 'modern-bench-server.mjs'), 'stdio'], stderr: 'inherit' })
  : new StreamableHTTPClientTransport(new URL(where));
await client.connect(transport);

const call = (args) => client.callTool({ name: 'echo', arguments: args }, { timeout: 600000 });
for (let i = 0; i < 200; ++i)
  await call({ text: 'warm-up' });

const started = process.hrtime.bigint();
for (let i = 0; i < n; ++i)
  await call({ text: 'hello' });
const seconds = Number(process.hrtime.bigint() - started) / 1e9;
console.log(JSON.stringify({ impl: 'sdk', era: '2026-07-28', workload, n, seconds, rate: n / seconds }));
await client.close();
