// What the page's tests and figures share: a static server for the built
// site that logs every request, and Debian's chromium started headless.
import fs from 'node:fs';
import http from 'node:http';
import {createRequire} from 'node:module';
import path from 'node:path';

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
  '.webmanifest': 'application/manifest+json',
  '.txt': 'text/plain; charset=utf-8',
};

// Serves `root` on a free port of 127.0.0.1 (a secure context, as https
// would be), a folder by its index.html as static hosts do. stop() closes
// every connection: from then on the page is offline. `port` asks for a
// given port (to come back to an origin after a stop).
export async function serveSite(root, port = 0) {
  const requests = [];
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://localhost');
    requests.push(url.pathname);
    const file = path.join(root, path.normalize(url.pathname), url.pathname.endsWith('/') ? 'index.html' : '');
    if (!file.startsWith(root) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {'Content-Type': types[path.extname(file)] || 'application/octet-stream'});
    fs.createReadStream(file).pipe(response);
  });
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  let stopped = false;
  const stop = () => {
    if (stopped) return Promise.resolve();
    stopped = true;
    const closed = new Promise((resolve) => server.close(resolve));
    server.closeAllConnections();
    return closed;
  };
  return {url: `http://127.0.0.1:${server.address().port}/`, requests, stop, close: stop};
}

// Flags for running as root on a machine without a display, GPU or network,
// and with nothing of the browser's own talking to the network.
export const chromiumFlags = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--disable-dev-shm-usage',
];

// A browser on a fresh profile in `workFolder`, or on the profile `userDataDir`
// a browser used before.
export async function launchBrowser(workFolder, extraFlags = [], userDataDir = null) {
  const require = createRequire(path.join(process.env.VELQOR_DRIVER, 'package.json'));
  const puppeteer = require('puppeteer-core');
  userDataDir ??= fs.mkdtempSync(path.join(workFolder, 'profile-'));
  return puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    userDataDir,
    args: [...chromiumFlags, ...extraFlags],
    protocolTimeout: 600000,
  });
}

// Pages as an editor of the time leaves them, made from `seed`: CR LF line ends, two spaces of
// indentation per level, Chinese paragraphs with inline tags, strong and
// blockquote tags in the three replaced letter cases.
export function writePage(file, size, seed = 12345) {
  const random = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  const words = ['网页', '压缩', '工具', '文件', '大小', '字节', '内容', '中文', 'Velqor', 'HTML', '浏览器'];
  const text = (n) => Array.from({length: n}, () => words[random(words.length)]).join(random(4) ? '' : ' ');
  const tags = [['<strong>', '</strong>'], ['<STRONG>', '</STRONG>'], ['<Strong>', '</Strong>'], ['<b>', '</b>']];
  const fd = fs.openSync(file, 'w');
  let written = 0;
  while (written < size) {
    const lines = ['<!DOCTYPE html>', '<html>', '  <head>', `    <title>${text(4)}</title>`, '  </head>', '  <body>'];
    for (let i = 0; i < 40; ++i) {
      const [open, close] = tags[random(tags.length)];
      if (random(6) === 0) lines.push('    <blockquote>', `      <p>${text(10)}</p>`, '    </blockquote>');
      else lines.push(`    <p>${text(8)}${open}${text(3)}${close}${text(12)}</p>`);
      if (random(5) === 0) lines.push('');
    }
    lines.push('  </body>', '</html>', '');
    const chunk = Buffer.from(lines.join('\r\n'));
    const take = Math.min(chunk.length, size - written);
    fs.writeSync(fd, chunk, 0, take);
    written += take;
  }
  fs.closeSync(fd);
}
