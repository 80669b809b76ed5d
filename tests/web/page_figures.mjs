// Figures for the browser page, not a test: its throughput on a 20 MiB and a
// 100 MiB page in headless chromium against the native engine on the same
// pages, in interleaved rounds, and the browser's peak memory. After a build
// whose tests have run (they build the site and install the driver):
//   node --no-experimental-fetch tests/web/page_figures.mjs build [rounds]
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import {launchBrowser, serveSite, writePage} from './harness.mjs';

const here = path.dirname(new URL(import.meta.url).pathname);
const source = path.resolve(here, '../..');
const build = path.resolve(process.argv[2] || 'build');
const rounds = Number(process.argv[3] || 5);
process.env.VELQOR_DRIVER ||= path.join(build, 'tests/web/driver');
const site = path.join(build, 'tests/web/site-build/web/site');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'velqor-page-figures-'));
const MiB = 1024 * 1024;

// The native engine, built against the main build's library.
const native = path.join(work, 'native_compact');
execFileSync('g++', ['-std=c++20', '-O2', '-I', path.join(source, 'src'), path.join(here, 'native_compact.cpp'),
  path.join(build, 'src/compaction/libvelqor_compaction.a'), '-pthread', '-o', native]);

// The browser's memory: the proportional set size of it and all its
// processes (shared pages counted once, in shares).
function treeMemory(rootPid) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  let total = 0;
  const stack = [rootPid];
  while (stack.length) {
    const pid = stack.pop();
    try {
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      total += Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] || 0) * 1024;
    } catch {
      // gone meanwhile
    }
    stack.push(...(children.get(pid) || []));
  }
  return total;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const server = await serveSite(site);
const browser = await launchBrowser(work);
const browserPid = browser.process().pid;

// One round in the browser: open the page through the file input, compress,
// answer No. Returns the times seen from outside, the passes' own time in
// the worker, and the peak memory meanwhile.
async function browserRound(file) {
  const page = await browser.newPage();
  // Times taken inside the page, so the driver's own delays stay out: from
  // the file input's change to the size shown, from the click on 压缩 to the
  // question, and the passes' own time reported by the worker.
  await page.evaluateOnNewDocument(() => {
    const Original = window.Worker;
    window.__t = {engineMs: []};
    window.Worker = class extends Original {
      constructor(...args) {
        super(...args);
        this.addEventListener('message', (e) => {
          if (e.data.engineMs !== undefined) window.__t.engineMs.push(e.data.engineMs);
        });
      }
    };
    const showModal = HTMLDialogElement.prototype.showModal;
    HTMLDialogElement.prototype.showModal = function () {
      window.__t.question = performance.now();
      return showModal.call(this);
    };
    document.addEventListener('DOMContentLoaded', () => {
      document.getElementById('openHTML').addEventListener('change', () => { window.__t.chosen = performance.now(); }, true);
      document.getElementById('Compress').addEventListener('click', () => { window.__t.click = performance.now(); }, true);
      new MutationObserver(() => { window.__t.sized = performance.now(); })
        .observe(document.getElementById('HTMLsize'), {childList: true, characterData: true, subtree: true});
    });
  });
  await page.goto(server.url + 'index.html');
  while (!server.requests.includes('/velqor_engine.wasm')) await new Promise((r) => setTimeout(r, 20));
  await new Promise((r) => setTimeout(r, 200));

  let peak = 0;
  const baseline = treeMemory(browserPid);
  const sampler = setInterval(() => { peak = Math.max(peak, treeMemory(browserPid)); }, 20);

  const [chooser] = await Promise.all([page.waitForFileChooser(), page.click('#OpenFile')]);
  await chooser.accept([file]);
  await page.waitForFunction(() => document.getElementById('HTMLsize').textContent !== '0 字节' &&
    !('busy' in document.body.dataset));
  await page.click('#Compress');
  await page.waitForFunction(() => document.getElementById('msgbox').open);
  const t = await page.evaluate(() => window.__t);
  const openMs = t.sized - t.chosen;
  const compressMs = t.question - t.click;
  const engineMs = t.engineMs.at(-1);
  await page.click('#msgNo');
  clearInterval(sampler);
  peak = Math.max(peak, treeMemory(browserPid));
  await page.close();
  return {openMs, compressMs, engineMs, peak, baseline};
}

const results = [];
for (const mib of [20, 100]) {
  const file = path.join(work, `page-${mib}.html`);
  writePage(file, mib * MiB);
  const runs = {native: [], sse2: [], engine: [], compress: [], open: [], peak: [], baseline: []};
  for (let r = 0; r < rounds; ++r) {
    const out = execFileSync(native, [file, '1'], {encoding: 'utf8'});
    runs.native.push(Number(/best ([\d.]+)/.exec(out)[1]));
    runs.kernel = /best [\d.]+ \d+ (.*)/.exec(out)[1];
    runs.sse2.push(Number(/sse2 ([\d.]+)/.exec(out)[1]));
    const round = await browserRound(file);
    runs.engine.push(round.engineMs);
    runs.compress.push(round.compressMs);
    runs.open.push(round.openMs);
    runs.peak.push(round.peak);
    runs.baseline.push(round.baseline);
  }
  const bytes = mib * MiB;
  const gibs = (ms) => (bytes / (1024 ** 3)) / (ms / 1000);
  const line = {
    page: `${mib} MiB`,
    [`native best kernel (${runs.kernel})`]: `${median(runs.native).toFixed(1)} ms (${gibs(median(runs.native)).toFixed(2)} GiB/s)`,
    'native SSE2': `${median(runs.sse2).toFixed(1)} ms (${gibs(median(runs.sse2)).toFixed(2)} GiB/s)`,
    'wasm passes and count in the worker': `${median(runs.engine).toFixed(1)} ms (${gibs(median(runs.engine)).toFixed(2)} GiB/s)`,
    '压缩 click to question': `${median(runs.compress).toFixed(0)} ms (${gibs(median(runs.compress)).toFixed(2)} GiB/s)`,
    'file chosen to size shown (read and count)': `${median(runs.open).toFixed(0)} ms (${gibs(median(runs.open)).toFixed(2)} GiB/s)`,
    'browser peak PSS (all processes)': `${(Math.max(...runs.peak) / MiB).toFixed(0)} MiB ` +
      `(before opening: ${(median(runs.baseline) / MiB).toFixed(0)} MiB)`,
  };
  results.push(line);
  console.log(JSON.stringify(line, null, 1));
}
assert.equal(results.length, 2);

await browser.close();
await server.close();
fs.rmSync(work, {recursive: true, force: true});
