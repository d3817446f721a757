// A stateless MCP server of the 2026-07-28 revision on the v2 SDK, for the round-trip benchmarks.
//   node modern-bench-server.mjs stdio
//   node modern-bench-server.mjs http [json|sse]   Streamable HTTP at /mcp on 127.0.0.1, PORT (0: any);
//                                                   prints "port <n>" once listening
// One tool, "echo" {text}: returns its text. 2025-era openings are refused.
import http from 'node:http';
import { McpServer, createMcpHandler } from '@modelcontextprotocol/server';
import { serveStdio } from '@modelcontextprotocol/server/stdio';
import * as z from 'zod';

const [mode, answer] = process.argv.slice(2);

function factory() {
  const server = new McpServer({ name: 'modern-bench-server', version: '1.0.0' });
  server.registerTool('echo', { description: 'Echoes its text', inputSchema: z.object({ text: z.string() }) }, async ({ text }) => ({
    content: [{ type: 'text', text }],
  }));
  return server;
}

if (mode === 'stdio') {
  serveStdio(factory, { legacy: 'reject' });
} else if (mode === 'http') {
  const handler = createMcpHandler(factory, { legacy: 'reject', responseMode: answer === 'sse' ? 'sse' : 'json' });
  const server = http.createServer(async (req, res) => {
    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    const bodyless = req.method === 'GET' || req.method === 'HEAD' || req.method === 'DELETE';
    const request = new Request(`http://${req.headers.host}${req.url}`, {
      method: req.method,
      headers: req.headers,
      body: bodyless ? undefined : Buffer.concat(chunks),
    });
    const response = await handler.fetch(request);
    res.writeHead(response.status, Object.fromEntries(response.headers));
    if (response.body) for await (const chunk of response.body) res.write(chunk);
    res.end();
  });
  server.keepAliveTimeout = 60000;
  server.listen(Number(process.env.PORT ?? 0), '127.0.0.1', () => console.log(`port ${server.address().port}`));
} else {
  console.error('usage: modern-bench-server.mjs <stdio|http [json|sse]>');
  process.exit(2);
}
