// Figures for the site, not a test: the folder mode's pages per second on a
// folder of 1,000 pages against velqor-compress on the same folder, in
// interleaved rounds, and the page's load times, the first (nothing cached)
// and offline (after a browser restart with the server gone). After a build
// whose tests have run (they build the site and install the driver):
//   node --no-experimental-fetch tests/web/site_figures.mjs build [rounds]
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import {launchBrowser, serveSite, writePage} from './harness.mjs';

const build = path.resolve(process.argv[2] || 'build');
const rounds = Number(process.argv[3] || 5);
process.env.VELQOR_DRIVER ||= path.join(build, 'tests/web/driver');
const site = path.join(build, 'tests/web/site-build/web/site');
const companion = path.join(build, 'src/cli/velqor-compress');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'velqor-site-figures-'));
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const kPages = 1000;

// 1,000 pages of 2 to 40 KB (20 KB on average) in ten folders.
const folder = path.join(work, 'site');
const names = [];
let bytes = 0;
for (let i = 0; i < kPages; ++i) {
  const name = `part${i % 10}/page${String(i).padStart(4, '0')}.html`;
  fs.mkdirSync(path.join(folder, path.dirname(name)), {recursive: true});
  const size = 2048 + ((i * 7919) % 38913);
  writePage(path.join(folder, name), size, 1000 + i);
  names.push(name);
  bytes += size;
}

function runCompanion(args) {
  const out = path.join(work, 'out');
  fs.rmSync(out, {recursive: true, force: true});
  const start = process.hrtime.bigint();
  const run = spawnSync(companion, ['site', '--out-dir', 'out', '-q', ...args],
    {cwd: work, env: {...process.env, LC_ALL: 'C.UTF-8'}});
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  if (run.status !== 0) throw new Error(String(run.stderr));
  return ms;
}

// The folder pickers answered by folders of the page's private storage, as
// in the tests; `zip` takes them away, for the .zip path.
async function folderTab(browser, server, zip) {
  const page = await browser.newPage();
  await page.evaluateOnNewDocument((noPicker) => {
    if (noPicker) {
      Object.defineProperty(window, 'showDirectoryPicker', {value: undefined, configurable: true});
      return;
    }
    window.__folders = [];
    window.showDirectoryPicker = async () => {
      let dir = await navigator.storage.getDirectory();
      for (const part of window.__folders.shift().split('/')) dir = await dir.getDirectoryHandle(part, {create: true});
      return dir;
    };
  }, zip);
  await page.goto(server.url + 'index.html');
  await page.waitForFunction(() => performance.getEntriesByName('velqor-engine-ready').length > 0);
  return page;
}

async function copyToPrivate(page) {
  for (let i = 0; i < names.length; i += 50) {
    const batch = names.slice(i, i + 50).map((n) => [n, fs.readFileSync(path.join(folder, n)).toString('base64')]);
    await page.evaluate(async (files) => {
      for (const [name, content] of files) {
        let dir = await navigator.storage.getDirectory();
        const parts = ['site', ...name.split('/')];
        for (const part of parts.slice(0, -1)) dir = await dir.getDirectoryHandle(part, {create: true});
        const writable = await (await dir.getFileHandle(parts[parts.length - 1], {create: true})).createWritable();
        await writable.write(Uint8Array.from(atob(content), (c) => c.charCodeAt(0)));
        await writable.close();
      }
    }, batch);
  }
}

const finished = (page) => page.waitForFunction(() => !document.getElementById('folderReport').hidden,
  {timeout: 600000, polling: 50});

async function browserRound(page, round) {
  await page.bringToFront();
  await page.evaluate((out) => window.__folders.push('site', out), `out-${round}`);
  await page.click('#folderPick');
  await page.waitForFunction(() => document.getElementById('folderSource').textContent === 'site');
  await page.click('#folderPickOutput');
  await page.waitForFunction(() => !document.getElementById('folderStart').disabled);
  const start = process.hrtime.bigint();
  await page.click('#folderStart');
  await finished(page);
  return Number(process.hrtime.bigint() - start) / 1e6;
}

async function zipRound(page) {
  await page.bringToFront();
  const [chooser] = await Promise.all([page.waitForFileChooser(), page.click('#folderPick')]);
  await chooser.accept([folder]);
  await page.waitForFunction(() => !document.getElementById('folderStart').disabled);
  const start = process.hrtime.bigint();
  await page.click('#folderStart');
  await finished(page);
  return Number(process.hrtime.bigint() - start) / 1e6;
}

const times = {all: [], one: [], folder: [], zip: []};
{
  const server = await serveSite(site);
  const browser = await launchBrowser(work);
  const page = await folderTab(browser, server, false);
  await copyToPrivate(page);
  const zipPage = await folderTab(browser, server, true);
  for (let round = 0; round < rounds; ++round) {
    times.all.push(runCompanion([]));
    times.folder.push(await browserRound(page, round));
    times.one.push(runCompanion(['-j', '1']));
    times.zip.push(await zipRound(zipPage));
  }
  await browser.close();
  await server.close();
}

// Load times: from the start of the navigation to the load event, and to
// the engine ready to compact; first on a fresh profile, then offline.
const loads = {first: [], firstEngine: [], offline: [], offlineEngine: []};
let port = 0;
async function loadTimes(browser, url) {
  const page = await browser.newPage();
  await page.goto(url);
  await page.waitForFunction(() => performance.getEntriesByName('velqor-engine-ready').length > 0);
  const t = await page.evaluate(() => ({
    load: performance.getEntriesByType('navigation')[0].loadEventEnd,
    engine: performance.getEntriesByName('velqor-engine-ready')[0].startTime,
  }));
  return {page, ...t};
}
for (let round = 0; round < rounds; ++round) {
  const server = await serveSite(site, port);
  port = new URL(server.url).port;
  const profile = fs.mkdtempSync(path.join(work, 'profile-'));
  let browser = await launchBrowser(work, [], profile);
  const first = await loadTimes(browser, server.url + 'index.html');
  loads.first.push(first.load);
  loads.firstEngine.push(first.engine);
  await first.page.evaluate(async () => {
    await navigator.serviceWorker.ready;
    while (!navigator.serviceWorker.controller) await new Promise((r) => setTimeout(r, 20));
  });
  await browser.close();
  await server.stop();
  browser = await launchBrowser(work, [], profile);
  const offline = await loadTimes(browser, server.url + 'index.html');
  loads.offline.push(offline.load);
  loads.offlineEngine.push(offline.engine);
  await browser.close();
}

const rate = (ms) => (kPages / (ms / 1000)).toFixed(0);
console.log(`folder of ${kPages} pages, ${(bytes / 2 ** 20).toFixed(1)} MiB, medians of ${rounds} interleaved rounds:`);
console.log(`  velqor-compress (all cores):   ${median(times.all).toFixed(0)} ms, ${rate(median(times.all))} pages/s`);
console.log(`  velqor-compress -j 1:          ${median(times.one).toFixed(0)} ms, ${rate(median(times.one))} pages/s`);
console.log(`  page, into a second folder:    ${median(times.folder).toFixed(0)} ms, ${rate(median(times.folder))} pages/s`);
console.log(`  page, into a .zip:             ${median(times.zip).toFixed(0)} ms, ${rate(median(times.zip))} pages/s`);
console.log(`page load, medians of ${rounds} (load event / engine ready):`);
console.log(`  first load:   ${median(loads.first).toFixed(0)} ms / ${median(loads.firstEngine).toFixed(0)} ms`);
console.log(`  offline load: ${median(loads.offline).toFixed(0)} ms / ${median(loads.offlineEngine).toFixed(0)} ms`);
fs.rmSync(work, {recursive: true, force: true});
