// A minimal, fast MCP server over Streamable HTTP for benchmarks: no SDK, no sleeps.
// POST answers a request as JSON, or as an event stream with ANSWER=sse; GET is refused (405).
// Tools: "echo" (returns its text), "big" {bytes} (a text block of that many bytes).
// Listens on PORT (0: any) on 127.0.0.1 and prints "port <n>" once listening.
'use strict';
const http = require('node:http');

const sse = process.env.ANSWER === 'sse';
const bigTexts = new Map();
function bigText(bytes) {
  if (!bigTexts.has(bytes)) {
    const item = '1234567,';
    const body = item.repeat(Math.max(0, Math.floor((bytes - 3) / item.length)));
    bigTexts.set(bytes, '[' + body + '1'.repeat(Math.max(1, bytes - 2 - body.length)) + ']');
  }
  return bigTexts.get(bytes);
}

function answer(message) {
  switch (message.method) {
  case 'initialize':
    return { protocolVersion: message.params.protocolVersion, capabilities: { tools: {} }, serverInfo: { name: 'bench-http-server', version: '1.0.0' } };
  case 'ping':
    return {};
  case 'tools/call': {
    const args = message.params.arguments ?? {};
    const text = message.params.name === 'big' ? bigText(args.bytes ?? 0) : String(args.text ?? '');
    return { content: [{ type: 'text', text }] };
  }
  default:
    return null;
  }
}

const server = http.createServer((req, res) => {
  if (req.method !== 'POST') {
    res.writeHead(405).end();
    return;
  }
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const message = JSON.parse(Buffer.concat(chunks).toString('utf8'));
    const headers = { 'mcp-session-id': 'bench-session' };
    if (message.id === undefined) {
      res.writeHead(202, headers).end();
      return;
    }
    const result = answer(message);
    const reply = JSON.stringify(result ? { jsonrpc: '2.0', id: message.id, result }
      : { jsonrpc: '2.0', id: message.id, error: { code: -32601, message: 'Method not found' } });
    if (sse) {
      res.writeHead(200, { ...headers, 'content-type': 'text/event-stream' });
      res.end(`event: message\ndata: ${reply}\n\n`);
    } else {
      res.writeHead(200, { ...headers, 'content-type': 'application/json' });
      res.end(reply);
    }
  });
});
server.keepAliveTimeout = 60000;
server.listen(Number(process.env.PORT ?? 0), '127.0.0.1', () => console.log(`port ${server.address().port}`));
