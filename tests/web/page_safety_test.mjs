// What the page keeps from a user's page and from itself: a previewed page
// runs as itself but in an origin of its own, reaching neither the tool's
// storage and cookies nor its tab; the tool's own page runs under its
// Content-Security-Policy without a single violation.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {describe, test} from 'node:test';

import {
  answer, browser, chooseFolders, fixtures, messageBox, openTab, pick, previewTab, runFolder, server, site, tab,
  useBrowser, work,
} from './page_driver.mjs';

useBrowser();

// A page that tries everything a page of a stranger should not manage, and
// writes what it got into itself.
function hostilePage(toolUrl) {
  return `<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>hostile</title>
<style>#styled { color: rgb(1, 2, 3); }</style></head>
<body><p id="styled">样式</p><pre id="out"></pre>
<script>
const results = {};
const attempt = (name, what) => {
  try { results[name] = String(what()); } catch (error) { results[name] = 'blocked: ' + error.name; }
};
attempt('localStorage', () => localStorage.getItem('secret'));
attempt('sessionStorage', () => sessionStorage.getItem('secret'));
attempt('cookie', () => document.cookie);
attempt('indexedDB', () => indexedDB.open('velqor') && 'opened');
attempt('opener', () => window.opener === null && top.opener === null ? 'none' : 'reachable');
attempt('parent', () => parent.document.title);
attempt('top', () => top.location.href);
attempt('popup', () => window.open('${toolUrl}') === null ? 'none' : 'opened');
attempt('origin', () => self.origin);
new BroadcastChannel('velqor-tool').postMessage('from the preview');
results.inline = 'ran';
fetch('${toolUrl}index.html', {credentials: 'include'}).then((r) => r.text())
  .then((t) => { results.fetch = t.slice(0, 15); }, (error) => { results.fetch = 'blocked: ' + error.name; })
  .finally(() => {
    document.getElementById('out').textContent = JSON.stringify(results);
    document.title = 'done';
  });
</script></body></html>`;
}

describe('a previewed page', () => {
  test('runs its inline script and style, but reaches neither the tool\'s storage, cookies nor tab', async () => {
    const page = await openTab();
    const name = 'hostile.html';
    fs.writeFileSync(path.join(work, name), hostilePage(server().url));
    await page.evaluate(() => {
      localStorage.setItem('secret', 'tool-secret');
      sessionStorage.setItem('secret', 'tool-secret');
      document.cookie = 'secret=tool-cookie; SameSite=None; Secure';
      document.cookie = 'plain=tool-cookie';
      window.__heard = [];
      new BroadcastChannel('velqor-tool').onmessage = (event) => window.__heard.push(event.data);
    });
    await pick(name);
    const preview = await previewTab('Command1');
    const frame = preview.frames().find((f) => f.parentFrame() !== null);
    await frame.waitForFunction(() => document.title === 'done');
    const results = JSON.parse(await frame.$eval('#out', (e) => e.textContent));
    assert.deepEqual(results, {
      localStorage: 'blocked: SecurityError',
      sessionStorage: 'blocked: SecurityError',
      cookie: 'blocked: SecurityError',
      indexedDB: 'blocked: SecurityError',
      opener: 'none',
      parent: 'blocked: SecurityError',
      top: 'blocked: SecurityError',
      popup: 'none',
      origin: 'null',
      inline: 'ran',
      fetch: 'blocked: TypeError',
    });
    assert.equal(await frame.$eval('#styled', (e) => getComputedStyle(e).color), 'rgb(1, 2, 3)');
    // The preview's tab has no way back either, and its title names the page.
    assert.equal(await preview.evaluate(() => window.opener), null);
    assert.equal(await preview.title(), 'hostile.html - 预览');
    assert.deepEqual(await tab().evaluate(() => window.__heard), []);
    assert.equal((await browser().pages()).length, 3);  // about:blank, the tool, the preview
    await preview.close();
  });

  test('keeps the page\'s own character set: a GBK page with its meta shows its Chinese', async () => {
    const name = 'gbk-meta.html';
    // "<p>你好</p>" in GBK, declared.
    fs.writeFileSync(path.join(work, name), Buffer.concat([
      Buffer.from('<html><head><meta charset="gbk"></head><body><p id="t">'),
      Buffer.from([0xc4, 0xe3, 0xba, 0xc3]), Buffer.from('</p></body></html>')]));
    await openTab();
    await pick(name);
    const preview = await previewTab('Command1');
    const frame = preview.frames().find((f) => f.parentFrame() !== null);
    await frame.waitForFunction(() => document.readyState === 'complete');
    assert.equal(await frame.$eval('#t', (e) => e.textContent), '你好');
    await preview.close();
  });

  test('a preview opened again after the tool let its copy go says so, and shows nothing', async () => {
    const preview = await browser().newPage();
    await preview.goto(server().url + 'preview.html#' + new URLSearchParams({
      page: `blob:${new URL(server().url).origin}/00000000-0000-0000-0000-000000000000`, name: 'x.html'}));
    await preview.waitForFunction(() => !document.getElementById('message').hidden);
    assert.equal(await preview.$('iframe'), null);
    await preview.close();
  });
});

describe('the Content-Security-Policy', () => {
  test('is the page\'s own, and a whole session runs under it without a violation', async () => {
    const page = await openTab();
    const html = fs.readFileSync(path.join(site, 'index.html'), 'utf8');
    const policy = /http-equiv="Content-Security-Policy" content="([^"]*)"/.exec(html)[1];
    const directives = Object.fromEntries(policy.split(';').map((d) => d.trim().split(/\s+/))
      .map(([name, ...values]) => [name, values]));
    assert.deepEqual(directives['script-src'], ["'self'", "'wasm-unsafe-eval'"]);
    assert.deepEqual(directives['object-src'], ["'none'"]);
    assert.deepEqual(directives['base-uri'], ["'none'"]);
    // No inline script or handler anywhere in the page.
    assert.doesNotMatch(html, /<script(?![^>]*\bsrc=)[^>]*>|\son[a-z]+=/i);

    // Watched from the page's start: loaded again with the watch in place.
    const violations = [];
    const consoleErrors = [];
    page.on('console', (message) => {
      if (message.type() === 'error') consoleErrors.push(message.text());
    });
    await page.exposeFunction('__violation', (v) => violations.push(v));
    await page.evaluateOnNewDocument(() => document.addEventListener('securitypolicyviolation',
      (e) => window.__violation(`${e.violatedDirective} ${e.blockedURI}`)));
    await page.reload();
    await page.waitForFunction(() => document.readyState === 'complete');

    // Everything the window does: open, compress, save, preview, about.
    await pick('chinese.html');
    await page.click('#Compress');
    await messageBox();
    await answer('msgYes');
    await messageBox();
    await answer('msgOk');
    const preview = await previewTab('Command2');
    await preview.close();
    await page.click('#About');
    await messageBox();
    await answer('msgOk');
    // And the folder mode, in the private storage.
    await page.evaluate(async (bytes) => {
      const root = await navigator.storage.getDirectory();
      const folder = await root.getDirectoryHandle('csp-site', {create: true});
      const file = await folder.getFileHandle('a.html', {create: true});
      const writable = await file.createWritable();
      await writable.write(new Uint8Array(bytes));
      await writable.close();
      await root.getDirectoryHandle('csp-out', {create: true});
    }, [...fixtures['crlf.html']]);
    await chooseFolders({from: 'csp-site', to: 'csp-out'});
    await runFolder();
    await new Promise((resolve) => setTimeout(resolve, 200));
    assert.deepEqual(violations, []);
    assert.deepEqual(consoleErrors.filter((e) => /Content.Security.Policy|Refused/i.test(e)), []);

    // It holds: an inline script does not run, and is reported.
    const ran = await page.evaluate(async () => {
      const script = document.createElement('script');
      script.textContent = 'window.__inline = true';
      document.head.append(script);
      await new Promise((resolve) => setTimeout(resolve, 100));
      return window.__inline === true;
    });
    assert.equal(ran, false);
    assert.equal(violations.length, 1);
    assert.match(violations[0], /^script-src/);
  });
});
