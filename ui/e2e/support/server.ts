// A small static server for the built page on 127.0.0.1, with the content
// policy and the per-answer nonce that the native program serves it with.

import { randomBytes } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { extname, join, normalize, resolve, sep } from 'node:path';

const mimeTypes: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.json': 'application/json',
  '.woff2': 'font/woff2',
};

export interface StaticServer {
  origin: string;
  close(): Promise<void>;
}

function policy(nonce: string): string {
  return [
    "default-src 'self'",
    "img-src 'self' blob: data:",
    `style-src 'self' 'unsafe-inline' 'nonce-${nonce}'`,
    "script-src 'self'",
    "connect-src 'self'",
  ].join('; ');
}

export async function startStaticServer(root: string): Promise<StaticServer> {
  const base = resolve(root);
  const server: Server = createServer((request, response) => {
    void (async () => {
      const url = new URL(request.url ?? '/', 'http://127.0.0.1');
      let path = decodeURIComponent(url.pathname);
      if (path === '/' || path === '') path = '/index.html';
      let file = normalize(join(base, path));
      if (file !== base && !file.startsWith(base + sep)) {
        response.writeHead(403).end();
        return;
      }
      let body: Buffer;
      try {
        body = await readFile(file);
      } catch {
        // Like the native asset scheme: unknown paths get the page, except missing icons.
        if (path.startsWith('/icons/')) {
          response.writeHead(404).end();
          return;
        }
        file = join(base, 'index.html');
        body = await readFile(file);
      }
      const type = mimeTypes[extname(file)] ?? 'application/octet-stream';
      const headers: Record<string, string> = { 'Content-Type': type, 'Cache-Control': 'no-store' };
      if (extname(file) === '.html') {
        const nonce = randomBytes(16).toString('base64');
        body = Buffer.from(body.toString('utf8').split('__METERLO_CSP_NONCE__').join(nonce), 'utf8');
        headers['Content-Security-Policy'] = policy(nonce);
      }
      response.writeHead(200, headers);
      response.end(body);
    })().catch(() => {
      response.writeHead(500).end();
    });
  });
  await new Promise<void>((resolveListen) => server.listen(0, '127.0.0.1', resolveListen));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () =>
      new Promise<void>((resolveClose) => {
        server.closeAllConnections?.();
        server.close(() => resolveClose());
      }),
  };
}
