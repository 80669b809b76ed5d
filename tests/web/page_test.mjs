// The browser page in Debian's chromium, headless, driven through
// puppeteer-core: the window's flow, its texts, and pages saved byte for byte
// as velqor-compress writes them.
//
// Environment: VELQOR_SITE (the built site folder), VELQOR_COMPRESS (the
// companion), VELQOR_SOURCE (the source tree), VELQOR_DRIVER (the folder
// whose node_modules holds puppeteer-core), CHROMIUM (the browser).
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import {createHash} from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {after, afterEach, before, describe, test} from 'node:test';

import {launchBrowser, serveSite} from './harness.mjs';

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
};
const site = env('VELQOR_SITE');
const compressTool = env('VELQOR_COMPRESS');
const source = env('VELQOR_SOURCE');

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'velqor-page-test-'));

// Pages that reach the engine's byte-level corners: line breaks, bytes of
// another character set, NUL, tag case.
const fixtures = {
  'crlf.html': Buffer.from('<html>\r\n<body>\r\n\r\n<p>a   b</p>\r\ntext\r\n</body>\r\n</html>\r\n'),
  // "<p>你好" in GBK, a user-defined code glibc reads as two bytes of no
  // character, "</p>", and a lone lead byte at the end.
  'gbk.htm': Buffer.concat([Buffer.from('<p>'), Buffer.from([0xc4, 0xe3, 0xba, 0xc3, 0xa1, 0x60]),
    Buffer.from('</p>>\r\n<strong>x</strong>'), Buffer.from([0x81])]),
  'nul.html': Buffer.from('<b>\0</b>>\r\n\0   \0<STRONG>\0</STRONG>'),
  'mixed-case.html': Buffer.from('<sTrong>a</sTrong> <Strong>b</STRONG> <BlockQuote>c</blockquote>\r\n' +
    '<blockquote>d</Blockquote>'),
  // Valid UTF-8 text, then a byte that begins nothing.
  'chinese.html': Buffer.concat([Buffer.from('<title>网页</title>>\r\n<p>中文   内容</p>'), Buffer.from([0xff])]),
  'empty.html': Buffer.alloc(0),
};
for (const [name, bytes] of Object.entries(fixtures)) fs.writeFileSync(path.join(work, name), bytes);

// What velqor-compress makes of a fixture: the bytes it writes and the two
// lengths it reports, counted in UTF-8 as the page counts by default.
function companion(name) {
  const output = path.join(work, 'companion-' + name);
  const run = spawnSync(compressTool, [path.join(work, name), '-o', output], {
    env: {...process.env, LC_ALL: 'C.UTF-8', LANG: 'C.UTF-8'},
    encoding: 'utf8',
  });
  assert.equal(run.status, 0, `velqor-compress: ${run.stderr}`);
  const match = /(\d+) -> (\d+) characters/.exec(run.stderr);
  assert.ok(match, `velqor-compress reported: ${run.stderr}`);
  return {bytes: fs.readFileSync(output), orig: Number(match[1]), comp: Number(match[2])};
}

// The question exactly as the window words it.
function question(orig, comp) {
  const percent = 100 - Math.floor((comp * 100) / orig);
  return `原大小：${orig} 字节 → 压缩后大小：${comp} 字节\r\n压缩减小比例:：${percent}%\r\n\r\n保存已经压缩的网页吗?`;
}

let server;
let browser;
let page;
// Uncaught errors in the page's own scripts fail the test they happen in.
const pageErrors = [];

afterEach(() => {
  const errors = pageErrors.splice(0);
  assert.deepEqual(errors.map(String), []);
});

before(async () => {
  server = await serveSite(site);
  browser = await launchBrowser(work);
});

after(async () => {
  await browser?.close();
  await server?.close();
  fs.rmSync(work, {recursive: true, force: true});
});

// A fresh tab on the page; `picker` replaces the save dialog, which a test
// cannot click through: 'opfs' answers with a file in the page's private
// storage (the real writable-file path), 'none' takes it away so the page
// falls back to a download.
async function openTab(picker = 'opfs') {
  page?.close().catch(() => {});
  page = await browser.newPage();
  boxesSeen = 0;
  page.on('pageerror', (error) => pageErrors.push(error));
  await page.evaluateOnNewDocument((mode) => {
    if (mode === 'none') {
      Object.defineProperty(window, 'showSaveFilePicker', {value: undefined, configurable: true});
    } else {
      window.__pickerCalls = [];
      window.showSaveFilePicker = async (options) => {
        window.__pickerCalls.push(options);
        if (window.__pickerAnswer === 'cancel') throw new DOMException('cancelled', 'AbortError');
        const folder = await navigator.storage.getDirectory();
        return folder.getFileHandle('saved-' + options.suggestedName, {create: true});
      };
    }
  }, picker);
  await page.goto(server.url + 'index.html');
  await page.waitForFunction(() => document.readyState === 'complete');
  return page;
}

const text = (id) => page.$eval('#' + id, (e) => (e.tagName === 'INPUT' ? e.value : e.textContent));
const enabled = (id) => page.$eval('#' + id, (e) => !e.disabled);

async function pick(name) {
  const [chooser] = await Promise.all([page.waitForFileChooser(), page.click('#OpenFile')]);
  await chooser.accept([path.join(work, name)]);
  await page.waitForFunction((n) => document.getElementById('Text1').value === n &&
    !('busy' in document.body.dataset), {}, name);
}

// Waits until no command runs.
const idle = () => page.waitForFunction(() => !('busy' in document.body.dataset));

// Waits for the next message box and returns its title, text and buttons.
let boxesSeen = 0;
async function messageBox() {
  await page.waitForFunction((seen) => {
    const box = document.getElementById('msgbox');
    return box.open && Number(box.dataset.shown) > seen;
  }, {}, boxesSeen);
  boxesSeen = await page.$eval('#msgbox', (box) => Number(box.dataset.shown));
  return page.evaluate(() => ({
    title: document.getElementById('msgTitle').textContent,
    text: document.getElementById('msgText').textContent,
    buttons: ['msgYes', 'msgNo', 'msgOk'].filter((id) => !document.getElementById(id).hidden)
      .map((id) => document.getElementById(id).textContent),
  }));
}

// Presses a button of the box on screen; returns once that box is gone,
// perhaps replaced by the next one already.
async function answer(button) {
  await page.click('#' + button);
  await page.waitForFunction((seen) => {
    const box = document.getElementById('msgbox');
    return !box.open || Number(box.dataset.shown) > seen;
  }, {}, boxesSeen);
}

async function savedInPrivateStorage(name) {
  const bytes = await page.evaluate(async (n) => {
    const folder = await navigator.storage.getDirectory();
    const file = await (await folder.getFileHandle(n)).getFile();
    return Array.from(new Uint8Array(await file.arrayBuffer()));
  }, name);
  return Buffer.from(bytes);
}

// Clicks a preview button and returns the bytes of the page it opened.
const seenPreviews = new Set();
async function previewed(button) {
  const opened = browser.waitForTarget((t) => t.type() === 'page' && t.url().startsWith('blob:' + server.url) &&
    !seenPreviews.has(t));
  await page.click('#' + button);
  const target = await opened;
  seenPreviews.add(target);
  const tab = await target.page();
  assert.equal(await tab.evaluate(() => window.opener), null);
  const bytes = await tab.evaluate(async () =>
    Array.from(new Uint8Array(await (await fetch(location.href)).arrayBuffer())));
  assert.match(await tab.evaluate(() => document.contentType), /text\/html/);
  await tab.close();
  return Buffer.from(bytes);
}

describe('the page at start', () => {
  test('shows the window\'s controls in their first states', async () => {
    await openTab();
    assert.equal(await page.title(), 'Velqor网页压缩工具');
    for (const [id, caption] of [['OpenFile', '打开'], ['Compress', '压缩'], ['About', '关于'],
      ['Command1', '预览原文件'], ['Command2', '预览压缩文件'], ['Command3', '退出']]) {
      assert.equal(await text(id), caption);
    }
    assert.equal(await page.$eval('#Frame3 legend', (e) => e.textContent), '原文件');
    assert.equal(await page.$eval('#Frame4 legend', (e) => e.textContent), '压缩后的文件');
    assert.equal(await text('HTMLsize'), '0 字节');
    assert.equal(await text('HTMLsize1'), '0 字节');
    for (const id of ['OpenFile', 'About', 'Command3']) assert.ok(await enabled(id), id);
    for (const id of ['Compress', 'Command1', 'Command2', 'Frame3', 'Frame4']) assert.ok(!await enabled(id), id);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'OpenFile');
    // The banner is the window's bitmap, shown whole-size and clipped.
    const banner = await page.$eval('#Picture1 img', (img) => ({
      w: img.naturalWidth, h: img.naturalHeight, boxW: img.parentElement.clientWidth,
      boxH: img.parentElement.clientHeight,
    }));
    assert.deepEqual(banner, {w: 550, h: 89, boxW: 297, boxH: 73});
  });

  test('关于 shows the window\'s own notice', async () => {
    const commands = fs.readFileSync(path.join(source, 'src/window/commands.cpp'), 'utf8');
    // The window's notice is "NAME " VELQOR_VERSION " REST", the version from the project.
    const [, head, tail] = /kAboutNotice\[\] = "([^"]*)" VELQOR_VERSION "([^"]*)"/.exec(commands);
    const cmake = fs.readFileSync(path.join(source, 'CMakeLists.txt'), 'utf8');
    const version = /project\(velqor VERSION ([0-9.]+)/.exec(cmake)[1];
    const notice = head + version + tail;
    await page.click('#About');
    assert.deepEqual(await messageBox(), {title: '关于', text: notice, buttons: ['确定']});
    await answer('msgOk');
  });
});

describe('compressing a page', () => {
  for (const name of ['crlf.html', 'gbk.htm', 'nul.html', 'mixed-case.html', 'chinese.html']) {
    test(`${name}: saved bytes are velqor-compress's, the texts are the window's`, async () => {
      const lengths = companion(name);
      const expected = lengths.bytes;
      await openTab();
      await pick(name);
      assert.equal(await text('HTMLsize'), `文件大小：${lengths.orig} 字节`);
      assert.ok(await enabled('Compress') && await enabled('Command1') && await enabled('Frame3'));
      assert.equal(await text('HTMLsize1'), '0 字节');

      await page.click('#Compress');
      const box = await messageBox();
      assert.deepEqual(box, {title: '压缩信息', text: question(lengths.orig, lengths.comp), buttons: ['是(Y)', '否(N)']});
      assert.equal(await text('HTMLsize1'), `文件大小：${lengths.comp} 字节`);
      await answer('msgYes');

      assert.deepEqual(await messageBox(), {title: 'OK', text: '文件压缩并保存完毕', buttons: ['确定']});
      await answer('msgOk');
      assert.deepEqual(await savedInPrivateStorage('saved-' + name), expected);
      assert.equal(await text('Text2'), 'saved-' + name);
      assert.ok(!await enabled('Command1') && await enabled('Command2') && await enabled('Frame4'));

      // Every compression needs a fresh open.
      await page.click('#Compress');
      assert.deepEqual(await messageBox(), {title: '错误', text: '请先选择一个网页文件，再压缩', buttons: ['确定']});
      await answer('msgOk');
      assert.equal(await text('HTMLsize1'), `文件大小：${lengths.comp} 字节`);
    });
  }

  test('a page larger than the worker reads at once is read and saved whole', async () => {
    // 8 MiB slices: a bit over two of them, with a change right at each cut.
    const slice = 8 * 1024 * 1024;
    const unit = Buffer.from('<p>网页   内容</p>>\r\n<Strong>x</Strong>\r\n');
    const big = Buffer.alloc(2 * slice + 12345);
    for (let at = 0; at < big.length; at += unit.length) unit.copy(big, at);
    Buffer.from('>\r\n   ').copy(big, slice - 2);
    Buffer.from('<strong>').copy(big, 2 * slice - 3);
    fs.writeFileSync(path.join(work, 'big.html'), big);
    const lengths = companion('big.html');
    await openTab();
    await pick('big.html');
    assert.equal(await text('HTMLsize'), `文件大小：${lengths.orig} 字节`);
    await page.click('#Compress');
    assert.equal((await messageBox()).text, question(lengths.orig, lengths.comp));
    await answer('msgYes');
    await messageBox();
    await answer('msgOk');
    const saved = await page.evaluate(async () => {
      const folder = await navigator.storage.getDirectory();
      const file = await (await folder.getFileHandle('saved-big.html')).getFile();
      const digest = await crypto.subtle.digest('SHA-256', await file.arrayBuffer());
      return {size: file.size, sha256: Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('')};
    });
    assert.deepEqual(saved, {size: lengths.bytes.length, sha256: createHash('sha256').update(lengths.bytes).digest('hex')});
  });

  test('without a save dialog the page is downloaded, byte for byte', async () => {
    const name = 'crlf.html';
    const expected = companion(name).bytes;
    const downloads = fs.mkdtempSync(path.join(work, 'downloads-'));
    await openTab('none');
    const session = await browser.target().createCDPSession();
    await session.send('Browser.setDownloadBehavior', {behavior: 'allow', downloadPath: downloads, eventsEnabled: true});
    const finished = new Promise((resolve) => session.on('Browser.downloadProgress', (event) => {
      if (event.state === 'completed' || event.state === 'canceled') resolve(event.state);
    }));
    await pick(name);
    await page.click('#Compress');
    await messageBox();
    await answer('msgYes');
    assert.equal(await finished, 'completed');
    assert.deepEqual((await messageBox()).text, '文件压缩并保存完毕');
    await answer('msgOk');
    assert.deepEqual(fs.readFileSync(path.join(downloads, name)), expected);
    assert.equal(await text('Text2'), name);
    await session.detach();
  });

  test('answering No saves nothing and keeps the panel as it was', async () => {
    const name = 'crlf.html';
    const lengths = companion(name);
    await openTab();
    await pick(name);
    await page.click('#Compress');
    await messageBox();
    await answer('msgNo');
    assert.deepEqual(await page.evaluate(() => window.__pickerCalls.length), 0);
    assert.equal(await text('HTMLsize1'), `文件大小：${lengths.comp} 字节`);
    assert.equal(await text('Text2'), '');
    assert.ok(!await enabled('Frame4') && await enabled('Command1') && !await enabled('Command2'));
    // The working text is gone: compressing again needs a fresh open.
    await page.click('#Compress');
    assert.equal((await messageBox()).text, '请先选择一个网页文件，再压缩');
    await answer('msgOk');
  });

  test('a cancelled Open dialog reads the current page again, as the window does', async () => {
    const name = 'crlf.html';
    const lengths = companion(name);
    await openTab();
    await pick(name);
    await page.click('#Compress');
    await messageBox();
    await answer('msgNo');
    const [chooser] = await Promise.all([page.waitForFileChooser(), page.click('#OpenFile')]);
    await chooser.cancel();
    await page.waitForFunction(() => document.getElementById('HTMLsize1').textContent === '0 字节');
    await idle();
    assert.equal(await text('Text1'), name);
    await page.click('#Compress');
    assert.equal((await messageBox()).text, question(lengths.orig, lengths.comp));
    await answer('msgNo');
  });

  test('a cancelled save dialog saves nothing', async () => {
    await openTab();
    await page.evaluate(() => { window.__pickerAnswer = 'cancel'; });
    await pick('nul.html');
    await page.click('#Compress');
    await messageBox();
    await answer('msgYes');
    await idle();
    assert.equal(await page.evaluate(() => document.getElementById('msgbox').open), false);
    assert.equal(await page.evaluate(() => window.__pickerCalls.length), 1);
    assert.equal(await text('Text2'), '');
    assert.ok(!await enabled('Frame4') && await enabled('Command1'));
  });

  test('the preview buttons show the original, then the saved page, in a new tab', async () => {
    const name = 'chinese.html';
    const expected = companion(name).bytes;
    await openTab();
    await pick(name);
    assert.deepEqual(await previewed('Command1'), fixtures[name]);
    await page.click('#Compress');
    await messageBox();
    await answer('msgYes');
    await messageBox();
    await answer('msgOk');
    assert.deepEqual(await previewed('Command2'), expected);
  });

  test('退出 drops the page without a question and starts over', async () => {
    await openTab();
    await pick('crlf.html');
    await page.click('#Command3');
    assert.equal(await page.evaluate(() => document.getElementById('msgbox').open), false);
    assert.equal(await text('Text1'), '');
    assert.equal(await text('HTMLsize'), '0 字节');
    for (const id of ['Compress', 'Command1', 'Command2', 'Frame3', 'Frame4']) assert.ok(!await enabled(id), id);
  });

  test('an empty page is loaded with size 0 and refused by 压缩', async () => {
    await openTab();
    await pick('empty.html');
    assert.equal(await text('HTMLsize'), '文件大小：0 字节');
    assert.ok(await enabled('Compress'));
    await page.click('#Compress');
    assert.deepEqual(await messageBox(), {title: '错误', text: '请先选择一个网页文件，再压缩', buttons: ['确定']});
    await answer('msgOk');
    assert.equal(await text('HTMLsize1'), '0 字节');
  });

  test('sizes count GBK characters when GBK is chosen', async () => {
    await openTab();
    await pick('gbk.htm');
    // 35 bytes; in UTF-8, 34 characters (C3 A1 happens to be one).
    assert.equal(await text('HTMLsize'), '文件大小：34 字节');
    await page.select('#charset', '1');
    // In GBK 你好 are two characters; the user-defined code counts two, as
    // with glibc on the desktop, and the lone lead byte at the end one.
    await page.waitForFunction(() => document.getElementById('HTMLsize').textContent === '文件大小：33 字节');
    await page.click('#Compress');
    // ">" CR LF loses its line break, <strong> and </strong> lose five each.
    assert.equal((await messageBox()).text, question(33, 21));
    await answer('msgNo');
  });
});

describe('a page too large for the browser', () => {
  test('gets a clear message and the window stays as it was', async () => {
    // Sparse: larger than the engine's memory can ever be, yet nothing is read.
    const huge = path.join(work, 'huge.html');
    fs.closeSync(fs.openSync(huge, 'w'));
    fs.truncateSync(huge, 3 * 2 ** 30);
    await openTab();
    await pick('crlf.html');
    const [chooser] = await Promise.all([page.waitForFileChooser(), page.click('#OpenFile')]);
    await chooser.accept([huge]);
    assert.deepEqual(await messageBox(), {
      title: '错误', text: '无法打开文件“huge.html”：文件太大，浏览器内存不足', buttons: ['确定']});
    await answer('msgOk');
    assert.equal(await text('Text1'), 'crlf.html');
    // The page opened before is still there to compress.
    await page.click('#Compress');
    assert.equal((await messageBox()).title, '压缩信息');
    await answer('msgNo');
    fs.rmSync(huge);
  });
});

describe('offline', () => {
  test('once loaded the page asks the network for nothing', async () => {
    const external = [];
    server.requests.length = 0;
    await openTab();
    page.on('request', (r) => { if (!r.url().startsWith(server.url)) external.push(r.url()); });
    // The worker fetches the engine as the page loads.
    while (!server.requests.includes('/velqor_engine.wasm')) await new Promise((r) => setTimeout(r, 50));
    await page.evaluate(() => new Promise((r) => setTimeout(r, 200)));
    // Loading fetched the site's own files and nothing else.
    const loaded = new Set(server.requests);
    for (const url of loaded) {
      assert.ok(['/index.html', '/page.css', '/page.js', '/worker.js', '/velqor_engine.js',
        '/velqor_engine.wasm', '/banner.bmp'].includes(url), url);
    }
    server.requests.length = 0;
    await server.stop();  // from here on, any request would fail
    const expected = companion('mixed-case.html').bytes;
    await pick('mixed-case.html');
    await page.click('#Compress');
    await messageBox();
    await answer('msgYes');
    assert.equal((await messageBox()).text, '文件压缩并保存完毕');
    await answer('msgOk');
    assert.deepEqual(await savedInPrivateStorage('saved-mixed-case.html'), expected);
    assert.deepEqual(server.requests, []);
    assert.deepEqual(external, []);
  });
});
