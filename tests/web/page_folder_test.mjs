// A whole folder at once: into a second folder, in place, and through a .zip
// where the browser lends no folders; every page byte for byte as
// velqor-compress writes it, the JSON report line for line as its
// --report jsonl, the table as the report, hidden entries and other files
// left alone, failures named with their reasons, and a run cancelled half-way
// leaving what it did whole. Headless chromium cannot answer a folder picker:
// folders of the page's private storage stand in for the user's.
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import {createRequire} from 'node:module';
import path from 'node:path';
import {describe, test} from 'node:test';

import {
  chooseFolders, download, folderFinished, openTab, runCompanion, runFolder, site, tab, useBrowser, work,
} from './page_driver.mjs';

useBrowser();

const fflate = createRequire(import.meta.url)(path.join(site, 'fflate.js'));

// A site as people have them: CR LF pages, a GBK page, pages in sub-folders
// and with upper-case extensions, names that sort differently by bytes than
// by letters, an empty page, a page the passes leave alone, and what is no
// page or is hidden.
const kSite = {
  'index.html': '<html>\r\n<body>\r\n\r\n<p>a   b</p>\r\n<STRONG>x</strong>\r\n</body>\r\n</html>\r\n',
  'gbk.htm': Buffer.concat([Buffer.from('<p>'), Buffer.from([0xc4, 0xe3, 0xba, 0xc3, 0xa1, 0x60]),
    Buffer.from('</p>>\r\n<strong>x</strong>'), Buffer.from([0x81])]),
  'B.html': '<blockquote>B</blockquote>\r\n',
  'b/inner.html': '<p>   </p>\r\n',
  'b-c.html': '<p>b-c</p>>\r\n',
  'b.html': '<p>b</p>>\r\n',
  '中文.html': '<p>中文   内容</p>\r\n',
  'sub/page.HTML': '<Strong>网页</Strong>\r\n<p>x</p>',
  'sub/deeper/a.htm': '<blockquote>\r\n<p>a</p>\r\n</blockquote>',
  'empty.html': '',
  'unchanged.html': '<p>nothing to do</p>',
  '.hidden.html': '<p>   hidden</p>\r\n',
  '.git/config.html': '<p>   hidden too</p>\r\n',
  'sub/.draft.htm': '<p>   draft</p>\r\n',
  'notes.txt': 'a   b\r\n',
  'style.css': 'p {   color: red; }\r\n',
  '.html': '<p>   all extension</p>\r\n',
};

function writeTree(folder, tree) {
  for (const [name, content] of Object.entries(tree)) {
    const file = path.join(folder, name);
    fs.mkdirSync(path.dirname(file), {recursive: true});
    fs.writeFileSync(file, content);
  }
}

function readTree(folder, base = folder, tree = {}) {
  if (!fs.existsSync(folder)) return tree;
  for (const entry of fs.readdirSync(folder, {withFileTypes: true})) {
    const file = path.join(folder, entry.name);
    if (entry.isDirectory()) readTree(file, base, tree);
    else tree[path.relative(base, file)] = fs.readFileSync(file);
  }
  return tree;
}

// The same tree in the page's private storage, in the folder `prefix`
// (made, if need be); folders named in `folders` made empty.
async function writePrivate(prefix, tree, folders = []) {
  const files = Object.entries(tree).map(([name, content]) => [name, Buffer.from(content).toString('base64')]);
  await tab().evaluate(async (base, list, empty) => {
    const folderOf = async (parts) => {
      let folder = await navigator.storage.getDirectory();
      for (const part of parts) folder = await folder.getDirectoryHandle(part, {create: true});
      return folder;
    };
    await folderOf(base.split('/'));
    for (const name of empty) await folderOf([...base.split('/'), ...name.split('/')]);
    for (const [name, content] of list) {
      const parts = [...base.split('/'), ...name.split('/')];
      const folder = await folderOf(parts.slice(0, -1));
      const writable = await (await folder.getFileHandle(parts[parts.length - 1], {create: true})).createWritable();
      await writable.write(Uint8Array.from(atob(content), (c) => c.charCodeAt(0)));
      await writable.close();
    }
  }, prefix, files, folders);
}

async function readPrivate(prefix) {
  const files = await tab().evaluate(async (base) => {
    let folder = await navigator.storage.getDirectory();
    for (const part of base.split('/')) folder = await folder.getDirectoryHandle(part);
    const out = {};
    const walk = async (dir, rel) => {
      for await (const [name, handle] of dir.entries()) {
        const at = rel ? rel + '/' + name : name;
        if (handle.kind === 'directory') await walk(handle, at);
        else out[at] = btoa(String.fromCharCode(...new Uint8Array(await (await handle.getFile()).arrayBuffer())));
      }
    };
    await walk(folder, '');
    return out;
  }, prefix);
  return Object.fromEntries(Object.entries(files).map(([name, b64]) => [name, Buffer.from(b64, 'base64')]));
}

// The table as the page shows it: [path, cells...] per row.
function table() {
  return tab().$$eval('#folderTable tbody tr', (rows) => rows.map((row) =>
    [...row.cells].map((cell) => cell.textContent)));
}

// What the table should show for the JSON report's lines.
function tableOf(report) {
  return report.filter((line) => !line.summary).map((line) => line.status === 'failed'
    ? [line.path, expect.anyReason]
    : [line.path, `${line.chars_before} 字节`, `${line.chars_after} 字节`,
      line.status === 'unchanged' ? '不变' : `${line.percent}%`]);
}
const expect = {anyReason: Symbol('a reason')};
function assertTable(shown, expected) {
  assert.equal(shown.length, expected.length);
  shown.forEach((row, i) => {
    if (expected[i][1] === expect.anyReason) {
      assert.equal(row[0], expected[i][0]);
      assert.equal(row.length, 2);
      assert.ok(row[1].length > 0);
    } else {
      assert.deepEqual(row, expected[i]);
    }
  });
}

const lines = (text) => text.trimEnd().split('\n').map((line) => JSON.parse(line));

// Chooses the folders (private ones, answering the stand-in pickers), the
// mode, and runs.
async function runWithPicker({from, to = null, inPlace = false, charset = '0'}) {
  await tab().select('#charset', charset);
  await chooseFolders({from, to});
  if (inPlace) {
    await tab().click('input[name="folderMode"][value="inplace"]');
    assert.equal(await tab().$eval('#folderInPlaceWarning', (e) => e.hidden), false);
  }
  await runFolder();
}

// GBK counting needs a GBK locale for velqor-compress; CI machines carry
// only C and C.UTF-8, so it is made privately.
function gbkLocale() {
  const folder = path.join(work, 'locales');
  fs.mkdirSync(folder, {recursive: true});
  const made = spawnSync('localedef', ['-i', 'zh_CN', '-f', 'GBK', path.join(folder, 'zh_CN.GBK')]);
  return made.status === 0 ? {LC_ALL: 'zh_CN.GBK', LANG: 'zh_CN.GBK', LOCPATH: folder} : null;
}

describe('a whole folder, where the browser lends folders', () => {
  // [what, how the page runs, velqor-compress's arguments, what stands in the
  // output folder beforehand: files, and folders].
  const cases = [
    ['into a new folder', {}, ['site', '--out-dir', 'out'], {}, []],
    ['into a folder with a folder and a file in the way of two pages', {},
      ['site', '--out-dir', 'out'], {'sub': '', 'kept.html': 'kept'}, ['index.html']],
    ['in place', {inPlace: true}, ['site', '--in-place'], {}, []],
    ['counted in GBK', {charset: '1'}, ['site', '--out-dir', 'out'], {}, [], 'gbk'],
  ];
  cases.forEach(([what, how, args, outFiles, outFolders, locale], index) => {
    test(`${what}: pages, report and table as velqor-compress's`, async (t) => {
      const localeEnv = locale === 'gbk' ? gbkLocale() : {};
      if (!localeEnv) {
        t.skip('no GBK locale can be made here');
        return;
      }
      const disk = path.join(work, `picker-${index}`);
      writeTree(path.join(disk, 'site'), kSite);
      if (!how.inPlace) {
        writeTree(path.join(disk, 'out'), outFiles);
        for (const folder of outFolders) fs.mkdirSync(path.join(disk, 'out', folder), {recursive: true});
      }
      const run = runCompanion([...args, '--report', 'jsonl', '--report-file', 'report.jsonl'], disk, localeEnv);
      assert.ok(run.status === 0 || (run.status === 1 && outFolders.length), run.stderr);
      const expectedReport = fs.readFileSync(path.join(disk, 'report.jsonl'), 'utf8');

      await openTab({viewport: {width: 1280, height: 800}});
      const base = `picker-${index}`;
      await writePrivate(`${base}/site`, kSite);
      if (!how.inPlace) await writePrivate(`${base}/out`, outFiles, outFolders);
      await runWithPicker({from: `${base}/site`, to: how.inPlace ? null : `${base}/out`, ...how});

      const report = (await download('#folderReport', path.join(disk, 'downloads'))).toString();
      assert.equal(report, expectedReport);
      if (how.inPlace) {
        assert.deepEqual(await readPrivate(`${base}/site`), readTree(path.join(disk, 'site')));
      } else {
        assert.deepEqual(await readPrivate(`${base}/out`), readTree(path.join(disk, 'out')));
        // The folder compacted is left as it was.
        assert.deepEqual(await readPrivate(`${base}/site`), readTree(path.join(work, `picker-${index}`, 'site')));
      }
      assertTable(await table(), tableOf(lines(report)));
      const summary = lines(report).pop().summary;
      assert.match(await tab().$eval('#folderStatus', (e) => e.textContent),
        new RegExp(`${summary.chars_before} 字节 → ${summary.chars_after} 字节，减小 ${summary.percent}%`));
      assert.equal(await tab().$eval('#folderProgress', (e) => e.value), await tab().$eval('#folderProgress', (e) => e.max));
    });
  });

  test('an output folder inside the folder compacted, or the folder itself, is refused', async () => {
    await openTab();
    await writePrivate('refuse/site', {'a.html': '<p>a</p>', 'inner/b.html': 'b'});
    for (const output of ['refuse/site/inner', 'refuse/site']) {
      await chooseFolders({from: 'refuse/site', to: output});
      await tab().waitForFunction(() => document.getElementById('folderError').textContent !== '');
      assert.match(await tab().$eval('#folderError', (e) => e.textContent), /在要压缩的文件夹“site”里面/);
      assert.equal(await tab().$eval('#folderOutput', (e) => e.textContent), '');
      assert.equal(await tab().$eval('#folderStart', (e) => e.disabled), true);
    }
  });

  test('a page whose output would land on a page compacted is refused, the others written', async () => {
    // The folder compacted lies inside the output folder: out/site/a.html
    // is both the result of site/site/a.html and a page of the run.
    await openTab();
    const tree = {'a.html': '<p>a</p>>\r\n', 'site/a.html': '<p>inner</p>>\r\n'};
    await writePrivate('around/out/site', tree);
    await runWithPicker({from: 'around/out/site', to: 'around/out'});
    const report = lines((await download('#folderReport', path.join(work, 'around'))).toString());
    assert.deepEqual(report.map((line) => [line.path, line.status, line.error]), [
      ['site/a.html', 'ok', undefined],
      ['site/site/a.html', 'failed', 'out/site/a.html: is also an input page (site/a.html); it is not written over'],
      [undefined, undefined, undefined],
    ]);
    const files = await readPrivate('around/out');
    assert.equal(files['site/a.html'].toString(), '<p>a</p>>\r\n');
    assert.equal(files['a.html'].toString(), '<p>a</p>>');
  });

  test('cancelled half-way: the pages done are whole, the report and table say which', async () => {
    await openTab();
    const count = 600;
    const tree = {};
    for (let i = 0; i < count; ++i) tree[`p${String(i).padStart(4, '0')}.html`] = `<p>${i}   </p>>\r\n`.repeat(40);
    await writePrivate('many/site', tree);
    await writePrivate('many/out', {});
    await chooseFolders({from: 'many/site', to: 'many/out'});
    await tab().waitForFunction(() => !document.getElementById('folderStart').disabled);
    await tab().click('#folderStart');
    await tab().waitForFunction(() => document.getElementById('folderProgress').value >= 1);
    await tab().click('#folderCancel');
    await folderFinished();
    const report = lines((await download('#folderReport', path.join(work, 'many'))).toString());
    const summary = report.pop().summary;
    assert.ok(report.length >= 1 && report.length < count, `${report.length} pages done`);
    assert.equal(summary.pages, report.length);
    assert.deepEqual(report.map((line) => line.path), Object.keys(tree).slice(0, report.length).map((n) => 'site/' + n));
    const written = await readPrivate('many/out');
    assert.deepEqual(Object.keys(written).sort(), report.map((line) => line.path.slice('site/'.length)));
    for (const line of report) assert.equal(written[line.path.slice('site/'.length)].length, line.bytes_after);
    assertTable(await table(), tableOf(report));
    assert.match(await tab().$eval('#folderStatus', (e) => e.textContent), new RegExp(`已取消：处理了 ${report.length} / ${count}`));
  });
});

describe('a whole folder, where the browser lends no folders', () => {
  // The folder chosen is searched whatever its name; below it, hidden
  // entries are skipped.
  for (const root of ['site', '.site']) {
    test(`${root}: one .zip of the pages and the report, as velqor-compress writes them`, async () => {
      const disk = path.join(work, 'zip' + root);
      writeTree(path.join(disk, root), kSite);
      const run = runCompanion([root, '--out-dir', `${root}-compressed`, '--report', 'jsonl', '--report-file',
        'report.jsonl'], disk);
      assert.equal(run.status, 0, run.stderr);

      await openTab({folders: 'none', viewport: {width: 1280, height: 800}});
      assert.equal(await tab().$eval('#folderZipNote', (e) => e.hidden), false);
      assert.equal(await tab().$eval('#folderModes', (e) => e.hidden), true);
      await chooseFolders({disk: path.join(disk, root)});
      await runFolder();

      const downloads = path.join(disk, 'downloads');
      const report = (await download('#folderReport', downloads)).toString();
      assert.equal(report, fs.readFileSync(path.join(disk, 'report.jsonl'), 'utf8'));
      const zip = fflate.unzipSync(await download('#folderZip', downloads));
      const expected = readTree(path.join(disk, `${root}-compressed`), disk);
      assert.ok(Object.keys(expected).length > 5);
      assert.deepEqual(Object.keys(zip).sort(), Object.keys(expected).sort());
      for (const [name, bytes] of Object.entries(zip)) assert.deepEqual(Buffer.from(bytes), expected[name], name);
      assertTable(await table(), tableOf(lines(report)));
    });
  }
});
