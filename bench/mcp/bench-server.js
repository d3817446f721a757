// A minimal, fast MCP server over stdio for benchmarks: no SDK, no sleeps.
// Tools: "echo" (returns its text), "big" {bytes} (a text block of that many bytes of JSON text),
// "flood" {count} (that many "notifications/message" before the result).
'use strict';

const out = (message) => process.stdout.write(JSON.stringify(message) + '\n');
const bigTexts = new Map();

function bigText(bytes) {
  if (!bigTexts.has(bytes)) {
    // A JSON array of numbers: valid JSON text that needs no escaping inside a string.
    const item = '1234567,';
    const body = item.repeat(Math.max(0, Math.floor((bytes - 3) / item.length)));
    bigTexts.set(bytes, '[' + body + '1'.repeat(Math.max(1, bytes - 2 - body.length)) + ']');
  }
  return bigTexts.get(bytes);
}

function callTool(id, params) {
  const args = params.arguments ?? {};
  switch (params.name) {
  case 'echo':
    return out({ jsonrpc: '2.0', id, result: { content: [{ type: 'text', text: String(args.text ?? '') }] } });
  case 'big':
    return out({ jsonrpc: '2.0', id, result: { content: [{ type: 'text', text: bigText(args.bytes ?? 0) }] } });
  case 'flood': {
    const count = args.count ?? 0;
    const batch = 1000;
    for (let i = 0; i < count; i += batch) {
      let text = '';
      for (let j = i; j < Math.min(count, i + batch); ++j)
        text += JSON.stringify({ jsonrpc: '2.0', method: 'notifications/message', params: { level: 'info', logger: 'bench', data: `message ${j}` } }) + '\n';
      process.stdout.write(text);
    }
    return out({ jsonrpc: '2.0', id, result: { content: [{ type: 'text', text: `sent ${count}` }] } });
  }
  default:
    return out({ jsonrpc: '2.0', id, error: { code: -32602, message: `Unknown tool: ${params.name}` } });
  }
}

const tools = ['echo', 'big', 'flood'].map((name) => ({ name, inputSchema: { type: 'object' } }));

function handle(message) {
  if (message.id === undefined)
    return; // notifications
  switch (message.method) {
  case 'initialize':
    return out({
      jsonrpc: '2.0', id: message.id,
      result: { protocolVersion: message.params.protocolVersion, capabilities: { tools: {}, logging: {} }, serverInfo: { name: 'bench-server', version: '1.0.0' } },
    });
  case 'ping':
    return out({ jsonrpc: '2.0', id: message.id, result: {} });
  case 'tools/list':
    return out({ jsonrpc: '2.0', id: message.id, result: { tools } });
  case 'tools/call':
    return callTool(message.id, message.params);
  default:
    return out({ jsonrpc: '2.0', id: message.id, error: { code: -32601, message: 'Method not found' } });
  }
}

let pending = '';
process.stdin.setEncoding('utf8');
process.stdin.on('data', (chunk) => {
  pending += chunk;
  let newline;
  while ((newline = pending.indexOf('\n')) >= 0) {
    const line = pending.slice(0, newline);
    pending = pending.slice(newline + 1);
    if (line.trim())
      handle(JSON.parse(line));
  }
});
