// What `corvanta-cli --compact tools/list -- COMMAND ARGS...` does, with the official TypeScript SDK:
// start the server, initialize, list tools, print the result as JSON, exit.
// Usage: node sdk-tools-list.mjs COMMAND [ARGS...]
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [command, ...args] = process.argv.slice(2);
const client = new Client({ name: 'sdk-tools-list', version: '1.0.0' }, { capabilities: {} });
await client.connect(new StdioClientTransport({ command, args, stderr: 'ignore' }));
const result = await client.listTools();
process.stdout.write(JSON.stringify(result) + '\n', () => {
  // Exit at once rather than through client.close(), which gives a server that outlives the end
  // of its input seconds before it is signalled: the SDK's best case.
  process.exit(0);
});
