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
