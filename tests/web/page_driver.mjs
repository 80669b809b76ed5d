// What the page's tests share: the built site served and Debian's chromium
// started headless around each test file, a tab on the page with the pickers
// a test cannot click through replaced, the window's controls and message
// boxes read and answered, and velqor-compress's own results to compare with.
//
// Environment: VELQOR_SITE (the built site folder), VELQOR_COMPRESS (the
// companion), VELQOR_SOURCE (the source tree), VELQOR_DRIVER (the folder
// whose node_modules holds puppeteer-core), CHROMIUM (the browser).
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {after, afterEach, before} from 'node:test';

import {launchBrowser, serveSite} from './harness.mjs';

export const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
};
export const site = env('VELQOR_SITE');
export const compressTool = env('VELQOR_COMPRESS');
export const source = env('VELQOR_SOURCE');

export const work = fs.mkdtempSync(path.join(os.tmpdir(), 'velqor-page-test-'));

// Pages that reach the engine's byte-level corners: line breaks, bytes of
// another character set, NUL, tag case.
export const fixtures = {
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

// velqor-compress run on `args` in `cwd`, counting in UTF-8 as the page
// counts by default (`locale` changes the environment for another set).
export function runCompanion(args, cwd = work, locale = {}) {
  return spawnSync(compressTool, args, {
    cwd,
    env: {...process.env, LC_ALL: 'C.UTF-8', LANG: 'C.UTF-8', ...locale},
    encoding: 'utf8',
  });
}

// What velqor-compress makes of a fixture: the bytes it writes and the two
// lengths it reports.
export function companion(name) {
  const output = path.join(work, 'companion-' + name);
  const run = runCompanion([path.join(work, name), '-o', output]);
  assert.equal(run.status, 0, `velqor-compress: ${run.stderr}`);
  const match = /(\d+) -> (\d+) characters/.exec(run.stderr);
  assert.ok(match, `velqor-compress reported: ${run.stderr}`);
  return {bytes: fs.readFileSync(output), orig: Number(match[1]), comp: Number(match[2])};
}

// The question exactly as the window words it.
export function question(orig, comp) {
  const percent = 100 - Math.floor((comp * 100) / orig);
  return `原大小：${orig} 字节 → 压缩后大小：${comp} 字节\r\n压缩减小比例:：${percent}%\r\n\r\n保存已经压缩的网页吗?`;
}

export const browserState = {server: null, browser: null, page: null};
// Uncaught errors in the page's own scripts fail the test they happen in.
const pageErrors = [];

// Serves the site and starts the browser for the tests of one file.
export function useBrowser() {
  afterEach(() => {
    const errors = pageErrors.splice(0);
    assert.deepEqual(errors.map(String), []);
  });
  before(async () => {
    browserState.server = await serveSite(site);
    browserState.browser = await launchBrowser(work);
  });
  after(async () => {
    await browserState.browser?.close();
    await browserState.server?.close();
    fs.rmSync(work, {recursive: true, force: true});
  });
}

export const server = () => browserState.server;
export const browser = () => browserState.browser;
export const tab = () => browserState.page;

// A fresh tab on the page. `picker` replaces the save dialog, which a test
// cannot click through: 'opfs' answers with a file in the page's private
// storage (the real writable-file path), 'none' takes it away so the page
// falls back to a download. Folder pickers, where a test asks for them, are
// answered by folders of the private storage named in window.__folders
// (see answerFolders).
export async function openTab({picker = 'opfs', folders = 'opfs', viewport = null} = {}) {
  await browserState.page?.close().catch(() => {});
  const page = await browserState.browser.newPage();
  browserState.page = page;
  boxesSeen = 0;
  if (viewport) await page.setViewport(viewport);
  page.on('pageerror', (error) => pageErrors.push(error));
  await page.evaluateOnNewDocument((mode, folderMode) => {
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
    if (folderMode === 'none') {
      Object.defineProperty(window, 'showDirectoryPicker', {value: undefined, configurable: true});
    } else {
      window.__folders = [];
      window.__folderCalls = [];
      window.showDirectoryPicker = async (options) => {
        window.__folderCalls.push(options);
        const answer = window.__folders.shift();
        if (!answer) throw new DOMException('cancelled', 'AbortError');
        let folder = await navigator.storage.getDirectory();
        for (const part of answer.split('/')) folder = await folder.getDirectoryHandle(part);
        return folder;
      };
    }
  }, picker, folders);
  await page.goto(browserState.server.url + 'index.html');
  await page.waitForFunction(() => document.readyState === 'complete');
  return page;
}

export const text = (id) => tab().$eval('#' + id, (e) => (e.tagName === 'INPUT' ? e.value : e.textContent));
export const enabled = (id) => tab().$eval('#' + id, (e) => !e.disabled);

// Every control of the window the commands change, as the window's table of
// states lists them.
export function controls() {
  return tab().evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const state = {};
    for (const id of ['Compress', 'Command1', 'Command2', 'Frame3', 'Frame4']) state[id] = !$(id).disabled;
    for (const id of ['Text1', 'Text2']) state[id] = $(id).value;
    for (const id of ['HTMLsize', 'HTMLsize1']) state[id] = $(id).textContent;
    for (const id of ['OpenFile', 'About', 'Command3']) {
      if ($(id).disabled) state[id] = false;
    }
    return state;
  });
}

export async function pick(name, folder = work) {
  const page = tab();
  const [chooser] = await Promise.all([page.waitForFileChooser(), page.click('#OpenFile')]);
  await chooser.accept([path.join(folder, name)]);
  await page.waitForFunction((n) => document.getElementById('Text1').value === n &&
    !('busy' in document.body.dataset), {}, name);
}

// Waits until no command runs.
export const idle = () => tab().waitForFunction(() => !('busy' in document.body.dataset));

// Waits for the next message box and returns its title, text and buttons.
let boxesSeen = 0;
export async function messageBox() {
  const page = tab();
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

// Waits until the box on screen is gone, perhaps replaced by the next one.
export function boxClosed() {
  return tab().waitForFunction((seen) => {
    const box = document.getElementById('msgbox');
    return !box.open || Number(box.dataset.shown) > seen;
  }, {}, boxesSeen);
}

// Presses a button of the box on screen; returns once that box is gone.
export async function answer(button) {
  await tab().click('#' + button);
  await boxClosed();
}

export const boxOpen = () => tab().evaluate(() => document.getElementById('msgbox').open);

// A file of the page's private storage, by its path there.
export async function privateFile(name) {
  const bytes = await tab().evaluate(async (n) => {
    let folder = await navigator.storage.getDirectory();
    const parts = n.split('/');
    for (const part of parts.slice(0, -1)) folder = await folder.getDirectoryHandle(part);
    const file = await (await folder.getFileHandle(parts[parts.length - 1])).getFile();
    return Array.from(new Uint8Array(await file.arrayBuffer()));
  }, name);
  return Buffer.from(bytes);
}

// Clicks a preview button and returns the preview's tab, once the page is
// shown in it. The tab is the site's preview document; the page runs in its
// sandboxed frame.
const seenPreviews = new Set();
export async function previewTab(button) {
  const url = browserState.server.url + 'preview.html';
  const opened = browserState.browser.waitForTarget((t) => t.type() === 'page' && t.url().startsWith(url) &&
    !seenPreviews.has(t));
  await tab().click('#' + button);
  const target = await opened;
  seenPreviews.add(target);
  const preview = await target.page();
  await preview.waitForFunction(() => document.querySelector('iframe')?.contentDocument === null &&
    document.readyState === 'complete');
  await preview.waitForFrame((f) => f.parentFrame() !== null && f.url().startsWith('blob:'));
  return preview;
}

// Clicks a preview button and returns the bytes of the page it showed.
export async function previewed(button) {
  const preview = await previewTab(button);
  assert.equal(await preview.evaluate(() => window.opener), null);
  const bytes = await preview.evaluate(async () =>
    Array.from(new Uint8Array(await (await fetch(document.querySelector('iframe').src)).arrayBuffer())));
  const frame = preview.frames().find((f) => f.parentFrame() !== null);
  await frame.waitForFunction(() => document.readyState === 'complete');
  assert.match(await frame.evaluate(() => document.contentType), /text\/html/);
  await preview.close();
  return Buffer.from(bytes);
}

// No new tab opens within a short while after `action`.
export async function noNewTab(action) {
  const before = (await browserState.browser.pages()).length;
  await action();
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.equal((await browserState.browser.pages()).length, before, (await browserState.browser.pages()).map((p) => p.url()).join(" "));
}

// Downloads from now on go to `folder`; returns a wait for the next one to
// complete.
export async function expectDownload(folder) {
  fs.mkdirSync(folder, {recursive: true});
  const session = await browserState.browser.target().createCDPSession();
  await session.send('Browser.setDownloadBehavior', {behavior: 'allow', downloadPath: folder, eventsEnabled: true});
  const done = new Promise((resolve) => session.on('Browser.downloadProgress', (event) => {
    if (event.state === 'completed' || event.state === 'canceled') resolve(event.state);
  }));
  return async () => {
    assert.equal(await done, 'completed');
    await session.detach();
  };
}

// Clicks a download link and returns the file it saved into `folder`, under
// the link's name.
export async function download(selector, folder) {
  const completed = await expectDownload(folder);
  const name = await tab().$eval(selector, (a) => a.download);
  await tab().click(selector);
  await completed();
  return fs.readFileSync(path.join(folder, name));
}

// The folder mode's choices: the folder `from` and, unless null, the output
// folder `to`, answered by folders of the private storage (by their paths
// there); or `disk`, a folder on disk chosen through the page's folder input
// where the browser lends no folders.
export async function chooseFolders({from = null, to = null, disk = null}) {
  const page = tab();
  if (disk) {
    const [chooser] = await Promise.all([page.waitForFileChooser(), page.click('#folderPick')]);
    await chooser.accept([disk]);
  } else {
    await page.evaluate((answers) => window.__folders.push(...answers), [from, to].filter(Boolean));
    await page.click('#folderPick');
    await page.waitForFunction((n) => document.getElementById('folderSource').textContent === n, {},
      from.split('/').pop());
    if (to) await page.click('#folderPickOutput');
  }
}

// Starts the folder mode and waits until it has finished.
export async function runFolder() {
  const page = tab();
  await page.waitForFunction(() => !document.getElementById('folderStart').disabled);
  await page.click('#folderStart');
  await folderFinished();
}

export const folderFinished = () => tab().waitForFunction(() => !document.getElementById('folderReport').hidden &&
  document.getElementById('folderCancel').disabled, {timeout: 120000});
