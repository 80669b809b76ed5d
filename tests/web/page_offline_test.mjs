// Offline for good: once the page has been loaded, it sends nothing but the
// service worker's check for a new version of the site's files; it opens and
// compacts a page after a browser restart with no server at all; it can be
// installed as an app; and a new version of the site replaces the old one
// whole, never a file of it alone.
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {after, describe, test} from 'node:test';

import {launchBrowser, serveSite} from './harness.mjs';
import {
  answer, browserState, chooseFolders, companion, messageBox, openTab, pick, previewed, privateFile, runFolder, site,
  source, tab, work,
} from './page_driver.mjs';

// The site's own files, as its service worker lists them.
const swText = fs.readFileSync(path.join(site, 'sw.js'), 'utf8');
const siteFiles = [...swText.matchAll(/^ {2}'([^']+)': '[0-9a-f]{64}'/gm)].map((m) => m[1]);

let profile = null;
let port = 0;

after(async () => {
  await browserState.browser?.close();
  await browserState.server?.close();
  fs.rmSync(work, {recursive: true, force: true});
});

async function start({folder = site, fresh = false} = {}) {
  browserState.server = await serveSite(folder, port);
  port = new URL(browserState.server.url).port;
  if (fresh) profile = fs.mkdtempSync(path.join(work, 'profile-'));
  browserState.browser = await launchBrowser(work, [], profile);
}

async function restart(options) {
  await browserState.browser.close();
  await browserState.server.stop();
  await start(options);
}

// Waits until the service worker controls the page with the site cached.
function controlled() {
  return tab().evaluate(async () => {
    await navigator.serviceWorker.ready;
    while (!navigator.serviceWorker.controller) await new Promise((resolve) => setTimeout(resolve, 20));
    return caches.keys();
  });
}

// A folder of one page compacted: into a folder of the private storage, or
// (with no folder picker) chosen on disk and returned as a .zip.
async function compactFolder(zip) {
  if (zip) {
    const folder = path.join(work, 'offline-site');
    fs.mkdirSync(folder, {recursive: true});
    fs.writeFileSync(path.join(folder, 'a.html'), '<p>a   b</p>\r\n');
    await chooseFolders({disk: folder});
  } else {
    await tab().evaluate(async () => {
      const root = await navigator.storage.getDirectory();
      const site = await root.getDirectoryHandle('offline-site', {create: true});
      const writable = await (await site.getFileHandle('a.html', {create: true})).createWritable();
      await writable.write('<p>a   b</p>\r\n');
      await writable.close();
      await root.getDirectoryHandle('offline-out', {create: true});
    });
    await chooseFolders({from: 'offline-site', to: 'offline-out'});
  }
  await runFolder();
  assert.match(await tab().$eval('#folderStatus', (e) => e.textContent), /^完成：1 个网页/);
  assert.equal(await tab().$eval('#folderZip', (e) => !e.hidden), zip);
}

async function compressAndSave(name) {
  await pick(name);
  await tab().click('#Compress');
  await messageBox();
  await answer('msgYes');
  assert.equal((await messageBox()).text, '文件压缩并保存完毕');
  await answer('msgOk');
  return privateFile('saved-' + name);
}

describe('offline', () => {
  test('once loaded, the page sends nothing but the check for a new version', async () => {
    await start({fresh: true});
    const server = browserState.server;
    await openTab();
    const external = [];
    tab().on('request', (r) => {
      if (!r.url().startsWith(server.url)) external.push(r.url());
    });
    const caches = await controlled();
    assert.equal(caches.length, 1);
    // Loading fetched the site's own files, every one of them (the service
    // worker keeps them), and nothing else.
    for (const url of server.requests) assert.ok(url === '/sw.js' || siteFiles.includes(url.slice(1)), url);
    for (const name of siteFiles) assert.ok(server.requests.includes('/' + name), name);

    // A whole session, a folder included, asks the server for nothing.
    server.requests.length = 0;
    const expected = companion('mixed-case.html');
    assert.deepEqual(await compressAndSave('mixed-case.html'), expected.bytes);
    assert.deepEqual(await previewed('Command2'), expected.bytes);
    await compactFolder(false);
    assert.deepEqual(server.requests, []);

    // Loading it again: only the service worker's look for a new version.
    await tab().reload();
    await tab().waitForFunction(() => document.readyState === 'complete');
    await new Promise((resolve) => setTimeout(resolve, 300));
    for (const url of server.requests) assert.equal(url, '/sw.js');
    assert.deepEqual(external, []);
  });

  test('can be installed as an app', async () => {
    const session = await tab().createCDPSession();
    const {installabilityErrors} = await session.send('Page.getInstallabilityErrors');
    assert.deepEqual(installabilityErrors, []);
    const manifest = JSON.parse(fs.readFileSync(path.join(site, 'manifest.webmanifest'), 'utf8'));
    for (const icon of manifest.icons) assert.ok(siteFiles.includes(icon.src), icon.src);
    await session.detach();
  });

  test('after a browser restart with the server gone, it opens and compacts a page', async () => {
    const url = browserState.server.url;
    await browserState.browser.close();
    await browserState.server.stop();
    browserState.browser = await launchBrowser(work, [], profile);
    browserState.server = {url, requests: [], stop: async () => {}, close: async () => {}};
    await openTab({folders: 'none'});
    assert.equal(await tab().title(), 'Velqor网页压缩工具');
    const expected = companion('crlf.html');
    assert.deepEqual(await compressAndSave('crlf.html'), expected.bytes);
    assert.deepEqual(await previewed('Command2'), expected.bytes);
    await compactFolder(true);
  });
});

describe('a new version of the site', () => {
  // A copy of the site with page.css changed, and its service worker made
  // anew for it as the build makes it.
  function newVersion(folder, marker) {
    fs.cpSync(site, folder, {recursive: true});
    fs.appendFileSync(path.join(folder, 'page.css'), `/* ${marker} */\n`);
    const made = spawnSync('cmake', [`-DSITE=${folder}`, `-DFILES=${siteFiles.join(',')}`,
      `-DTEMPLATE=${path.join(source, 'web/sw.js.in')}`, '-DPROJECT_VERSION=9.9.9',
      '-P', path.join(source, 'web/service_worker.cmake')], {encoding: 'utf8'});
    assert.equal(made.status, 0, made.stderr);
  }

  // The caches, and the stylesheet the page gets from its service worker.
  function cached() {
    return tab().evaluate(async () => {
      const names = await caches.keys();
      return {names, css: await (await fetch('page.css')).text()};
    });
  }

  // Lets the browser look for the new version, then closes every tab of the
  // site so that a waiting version may take over, and opens the page again.
  async function update() {
    await tab().evaluate(async () => {
      const registration = await navigator.serviceWorker.getRegistration();
      await registration.update().catch(() => {});
      for (;;) {
        const worker = registration.installing;
        if (!worker) break;
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    });
    await tab().close();
    browserState.page = null;
    await openTab();
    await controlled();
  }

  test('is taken only whole: a half-uploaded one is refused, a whole one replaces the cache', async () => {
    await restart({fresh: true});
    await openTab();
    const [first] = await controlled();
    const before = await cached();

    // sw.js and page.css new, but the server still serves the old page.css.
    const half = path.join(work, 'half');
    newVersion(half, 'half');
    fs.copyFileSync(path.join(site, 'page.css'), path.join(half, 'page.css'));
    await restart({folder: half});
    await openTab();
    await controlled();
    await update();
    assert.deepEqual(await cached(), before);

    const whole = path.join(work, 'whole');
    newVersion(whole, 'whole');
    await restart({folder: whole});
    await openTab();
    await controlled();
    await update();
    const now = await cached();
    assert.equal(now.names.length, 1);
    assert.notEqual(now.names[0], first);
    assert.match(now.css, /\/\* whole \*\/\n$/);
    // The new version runs, offline too.
    await browserState.server.stop();
    await tab().reload();
    const expected = companion('nul.html');
    assert.deepEqual(await compressAndSave('nul.html'), expected.bytes);
  });
});
