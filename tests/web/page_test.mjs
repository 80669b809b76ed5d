// The browser page in Debian's chromium, headless, driven through
// puppeteer-core: the window's flow, its texts, every control after each
// scenario as the window's table of states has it, pages dropped on the
// window, and pages saved byte for byte as velqor-compress writes them.
import assert from 'node:assert/strict';
import {createHash} from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import {describe, test} from 'node:test';

import {
  answer, boxOpen, companion, controls, expectDownload, fixtures, idle, messageBox, noNewTab, openTab, pick,
  previewed, privateFile, question, source, tab, text, useBrowser, work,
} from './page_driver.mjs';

useBrowser();

const size = (n) => `文件大小：${n} 字节`;
const kZero = '0 字节';

// The window's states, whole: `changes` over the state after an open.
function afterOpen(name, orig, changes = {}) {
  return {
    Compress: true, Command1: true, Command2: false, Frame3: true, Frame4: false,
    Text1: name, Text2: '', HTMLsize: size(orig), HTMLsize1: kZero, ...changes,
  };
}

// Compresses the page loaded and answers the question with `button`.
async function compressAndAnswer(button) {
  await tab().click('#Compress');
  const box = await messageBox();
  await answer(button);
  return box;
}

async function saveWithYes() {
  await compressAndAnswer('msgYes');
  assert.deepEqual(await messageBox(), {title: 'OK', text: '文件压缩并保存完毕', buttons: ['确定']});
  await answer('msgOk');
}

async function cancelOpen() {
  const [chooser] = await Promise.all([tab().waitForFileChooser(), tab().click('#OpenFile')]);
  await chooser.cancel();
  await new Promise((resolve) => setTimeout(resolve, 200));
  await idle();
}

describe('the page at start', () => {
  test('shows the window\'s controls in their first states', async () => {
    const page = await openTab();
    assert.equal(await page.title(), 'Velqor网页压缩工具');
    for (const [id, caption] of [['OpenFile', '打开'], ['Compress', '压缩'], ['About', '关于'],
      ['Command1', '预览原文件'], ['Command2', '预览压缩文件'], ['Command3', '退出']]) {
      assert.equal(await text(id), caption);
    }
    assert.equal(await page.$eval('#Frame3 legend', (e) => e.textContent), '原文件');
    assert.equal(await page.$eval('#Frame4 legend', (e) => e.textContent), '压缩后的文件');
    assert.deepEqual(await controls(), {
      Compress: false, Command1: false, Command2: false, Frame3: false, Frame4: false,
      Text1: '', Text2: '', HTMLsize: kZero, HTMLsize1: kZero,
    });
    assert.equal(await page.evaluate(() => document.activeElement.id), 'OpenFile');
  });

  test('关于 shows the window\'s own notice', async () => {
    const commands = fs.readFileSync(path.join(source, 'src/window/commands.cpp'), 'utf8');
    // The window's notice is "NAME " VELQOR_VERSION " REST", the version from the project.
    const [, head, tail] = /kAboutNotice\[\] = "([^"]*)" VELQOR_VERSION "([^"]*)"/.exec(commands);
    const cmake = fs.readFileSync(path.join(source, 'CMakeLists.txt'), 'utf8');
    const version = /project\(velqor VERSION ([0-9.]+)/.exec(cmake)[1];
    const notice = head + version + tail;
    await tab().click('#About');
    assert.deepEqual(await messageBox(), {title: '关于', text: notice, buttons: ['确定']});
    await answer('msgOk');
  });
});

describe('compressing a page', () => {
  for (const name of ['crlf.html', 'gbk.htm', 'nul.html', 'mixed-case.html', 'chinese.html']) {
    test(`${name}: saved bytes are velqor-compress's, the texts are the window's`, async () => {
      const lengths = companion(name);
      await openTab();
      await pick(name);
      assert.deepEqual(await controls(), afterOpen(name, lengths.orig));

      const box = await compressAndAnswer('msgYes');
      assert.deepEqual(box, {title: '压缩信息', text: question(lengths.orig, lengths.comp), buttons: ['是(Y)', '否(N)']});
      assert.deepEqual(await messageBox(), {title: 'OK', text: '文件压缩并保存完毕', buttons: ['确定']});
      await answer('msgOk');
      assert.deepEqual(await privateFile('saved-' + name), lengths.bytes);
      const saved = afterOpen(name, lengths.orig, {
        Command1: false, Command2: true, Frame4: true, Text2: 'saved-' + name, HTMLsize1: size(lengths.comp)});
      assert.deepEqual(await controls(), saved);

      // Every compression needs a fresh open; the error changes nothing.
      await tab().click('#Compress');
      assert.deepEqual(await messageBox(), {title: '错误', text: '请先选择一个网页文件，再压缩', buttons: ['确定']});
      await answer('msgOk');
      assert.deepEqual(await controls(), saved);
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
    assert.equal(await text('HTMLsize'), size(lengths.orig));
    assert.equal((await compressAndAnswer('msgYes')).text, question(lengths.orig, lengths.comp));
    await messageBox();
    await answer('msgOk');
    const saved = await tab().evaluate(async () => {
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
    await openTab({picker: 'none'});
    const downloaded = await expectDownload(downloads);
    await pick(name);
    await compressAndAnswer('msgYes');
    await downloaded();
    assert.deepEqual((await messageBox()).text, '文件压缩并保存完毕');
    await answer('msgOk');
    assert.deepEqual(fs.readFileSync(path.join(downloads, name)), expected);
    assert.equal(await text('Text2'), name);
  });

  test('the question\'s keys: Enter saves (Yes is the default button), Escape answers No', async () => {
    const name = 'mixed-case.html';
    const lengths = companion(name);
    for (const [key, saves] of [['Enter', true], ['Escape', false]]) {
      await openTab();
      await pick(name);
      await tab().click('#Compress');
      assert.equal((await messageBox()).text, question(lengths.orig, lengths.comp));
      await tab().keyboard.press(key);
      if (saves) {
        assert.equal((await messageBox()).text, '文件压缩并保存完毕', key);
        await tab().keyboard.press('Enter');
        assert.deepEqual(await privateFile('saved-' + name), lengths.bytes, key);
      }
      await idle();
      assert.equal(await boxOpen(), false, key);
      assert.equal(await tab().evaluate(() => window.__pickerCalls.length), saves ? 1 : 0, key);
      assert.deepEqual(await controls(), saves
        ? afterOpen(name, lengths.orig, {Command1: false, Command2: true, Frame4: true, Text2: 'saved-' + name,
          HTMLsize1: size(lengths.comp)})
        : afterOpen(name, lengths.orig, {HTMLsize1: size(lengths.comp)}), key);
    }
  });

  test('answering No saves nothing and keeps the panel as it was', async () => {
    const name = 'crlf.html';
    const lengths = companion(name);
    await openTab();
    await pick(name);
    await compressAndAnswer('msgNo');
    assert.deepEqual(await tab().evaluate(() => window.__pickerCalls.length), 0);
    assert.deepEqual(await controls(), afterOpen(name, lengths.orig, {HTMLsize1: size(lengths.comp)}));
    // The working text is gone: compressing again needs a fresh open.
    await tab().click('#Compress');
    assert.equal((await messageBox()).text, '请先选择一个网页文件，再压缩');
    await answer('msgOk');
  });

  test('a cancelled Open dialog reads the current page again, as the window does', async () => {
    const name = 'crlf.html';
    const lengths = companion(name);
    await openTab();
    await pick(name);
    await compressAndAnswer('msgNo');
    await cancelOpen();
    assert.deepEqual(await controls(), afterOpen(name, lengths.orig));
    assert.equal((await compressAndAnswer('msgNo')).text, question(lengths.orig, lengths.comp));
  });

  test('the preview buttons show the original, then the saved page, in a new tab', async () => {
    const name = 'chinese.html';
    const expected = companion(name).bytes;
    await openTab();
    await pick(name);
    assert.deepEqual(await previewed('Command1'), fixtures[name]);
    await saveWithYes();
    assert.deepEqual(await previewed('Command2'), expected);
  });

  test('退出 drops the page without a question and starts over', async () => {
    await openTab();
    await pick('crlf.html');
    await tab().click('#Command3');
    assert.equal(await boxOpen(), false);
    assert.deepEqual(await controls(), {
      Compress: false, Command1: false, Command2: false, Frame3: false, Frame4: false,
      Text1: '', Text2: '', HTMLsize: kZero, HTMLsize1: kZero,
    });
  });

  test('an empty page is loaded with size 0 and refused by 压缩', async () => {
    await openTab();
    await pick('empty.html');
    assert.deepEqual(await controls(), afterOpen('empty.html', 0));
    await tab().click('#Compress');
    assert.deepEqual(await messageBox(), {title: '错误', text: '请先选择一个网页文件，再压缩', buttons: ['确定']});
    await answer('msgOk');
    assert.deepEqual(await controls(), afterOpen('empty.html', 0));
  });

  test('sizes count GBK characters when GBK is chosen', async () => {
    await openTab();
    await pick('gbk.htm');
    // 35 bytes; in UTF-8, 34 characters (C3 A1 happens to be one).
    assert.equal(await text('HTMLsize'), size(34));
    await tab().select('#charset', '1');
    // In GBK 你好 are two characters; the user-defined code counts two, as
    // with glibc on the desktop, and the lone lead byte at the end one.
    await tab().waitForFunction(() => document.getElementById('HTMLsize').textContent === '文件大小：33 字节');
    // ">" CR LF loses its line break, <strong> and </strong> lose five each.
    assert.equal((await compressAndAnswer('msgNo')).text, question(33, 21));
  });
});

// The window's table of states, in the scenarios beyond the main flow: every
// control after each step, and what each preview button opens.
describe('the window\'s states', () => {
  test('opening again after a save: another page, or the saved one by a cancelled Open', async () => {
    const first = companion('crlf.html');
    const second = companion('chinese.html');
    await openTab();
    await pick('crlf.html');
    await saveWithYes();
    const saved = afterOpen('crlf.html', first.orig, {
      Command1: false, Command2: true, Frame4: true, Text2: 'saved-crlf.html', HTMLsize1: size(first.comp)});
    assert.deepEqual(await controls(), saved);
    assert.deepEqual(await previewed('Command2'), first.bytes);

    // Another page: the compressed-file panel stays enabled, emptied.
    await pick('chinese.html');
    assert.deepEqual(await controls(), afterOpen('chinese.html', second.orig, {Frame4: true}));
    assert.deepEqual(await previewed('Command1'), fixtures['chinese.html']);

    // Saved again, then a cancelled Open: the saved page becomes the original.
    await saveWithYes();
    await cancelOpen();
    assert.deepEqual(await controls(), afterOpen('saved-chinese.html', second.comp, {Frame4: true}));
    assert.deepEqual(await previewed('Command1'), second.bytes);
    // It is the page now: compressing it again asks about its own length.
    assert.equal((await compressAndAnswer('msgNo')).text, question(second.comp, second.comp));
  });

  test('Yes, a cancelled save, then the previews and a cancelled Open do nothing', async () => {
    const name = 'nul.html';
    const lengths = companion(name);
    await openTab();
    await tab().evaluate(() => { window.__pickerAnswer = 'cancel'; });
    await pick(name);
    await compressAndAnswer('msgYes');
    await idle();
    assert.equal(await boxOpen(), false);
    assert.equal(await tab().evaluate(() => window.__pickerCalls.length), 1);
    const cancelled = afterOpen(name, lengths.orig, {HTMLsize1: size(lengths.comp)});
    assert.deepEqual(await controls(), cancelled);

    // The current file name is empty: 预览原文件, though enabled, opens nothing.
    await noNewTab(() => tab().click('#Command1'));
    assert.deepEqual(await controls(), cancelled);
    // Nor is a cancelled Open a new read: nothing changes, and there is still
    // no page to compress.
    await cancelOpen();
    assert.deepEqual(await controls(), cancelled);
    await tab().click('#Compress');
    assert.equal((await messageBox()).text, '请先选择一个网页文件，再压缩');
    await answer('msgOk');
    assert.deepEqual(await controls(), cancelled);
  });
});

describe('a page dropped on the window', () => {
  // A real drop, through the browser's own drag and drop, of files on disk.
  async function drop(files, point) {
    const session = await tab().createCDPSession();
    const data = {items: [], files, dragOperationsMask: 1};
    for (const type of ['dragEnter', 'dragOver', 'drop']) {
      await session.send('Input.dispatchDragEvent', {type, x: point.x, y: point.y, data});
    }
    await session.detach();
  }
  const centreOf = (selector) => tab().$eval(selector, (e) => {
    const r = e.getBoundingClientRect();
    return {x: r.left + r.width / 2, y: r.top + r.height / 2};
  });

  test('opens as 打开 does, replacing the page loaded, after a save too', async () => {
    const first = companion('crlf.html');
    const second = companion('gbk.htm');
    await openTab();
    await drop([path.join(work, 'crlf.html')], await centreOf('#Picture1'));
    await tab().waitForFunction(() => document.getElementById('Text1').value === 'crlf.html');
    await idle();
    assert.deepEqual(await controls(), afterOpen('crlf.html', first.orig));
    await saveWithYes();
    await drop([path.join(work, 'gbk.htm')], await centreOf('#Command2'));
    await tab().waitForFunction(() => document.getElementById('Text1').value === 'gbk.htm');
    await idle();
    assert.deepEqual(await controls(), afterOpen('gbk.htm', second.orig, {Frame4: true}));
    assert.equal((await compressAndAnswer('msgNo')).text, question(second.orig, second.comp));
  });

  test('does nothing beside the window, for several files or a folder, or while a message box is open', async () => {
    const page = await openTab();
    const url = page.url();
    const beside = await page.$eval('#Form1', (e) => {
      const r = e.getBoundingClientRect();
      return {x: r.right + 8, y: r.top + r.height / 2};
    });
    const folder = fs.mkdtempSync(path.join(work, 'dropped-'));
    fs.writeFileSync(path.join(folder, 'a.html'), '<p>a</p>');
    await page.$eval('.note', (e) => e.scrollIntoView());
    const cases = [
      ['beside the window', [path.join(work, 'crlf.html')], beside],
      ['on the note below it', [path.join(work, 'crlf.html')], await centreOf('.note')],
      ['on the folder mode', [path.join(work, 'crlf.html')], await centreOf('#folderTitle')],
      ['two files', [path.join(work, 'crlf.html'), path.join(work, 'nul.html')], await centreOf('#OpenFile')],
      ['a folder', [folder], await centreOf('#OpenFile')],
    ];
    for (const [what, files, point] of cases) {
      await noNewTab(() => drop(files, point));
      assert.equal(page.url(), url, what);
      assert.equal(await boxOpen(), false, what);
      assert.deepEqual(await controls(), {
        Compress: false, Command1: false, Command2: false, Frame3: false, Frame4: false,
        Text1: '', Text2: '', HTMLsize: kZero, HTMLsize1: kZero,
      }, what);
    }
    await page.evaluate(() => window.scrollTo(0, 0));
    await tab().click('#About');
    await messageBox();
    await drop([path.join(work, 'crlf.html')], await centreOf('#Picture1'));
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.equal(page.url(), url);
    assert.equal(await text('Text1'), '');
    await answer('msgOk');
  });
});

describe('a page too large for the browser', () => {
  test('gets a clear message and the window stays as it was', async () => {
    // Sparse: larger than the engine's memory can ever be, yet nothing is read.
    const huge = path.join(work, 'huge.html');
    fs.closeSync(fs.openSync(huge, 'w'));
    fs.truncateSync(huge, 3 * 2 ** 30);
    const lengths = companion('crlf.html');
    await openTab();
    await pick('crlf.html');
    const [chooser] = await Promise.all([tab().waitForFileChooser(), tab().click('#OpenFile')]);
    await chooser.accept([huge]);
    assert.deepEqual(await messageBox(), {
      title: '错误', text: '无法打开文件“huge.html”：文件太大，浏览器内存不足', buttons: ['确定']});
    await answer('msgOk');
    assert.deepEqual(await controls(), afterOpen('crlf.html', lengths.orig));
    // The page opened before is still there to compress.
    assert.equal((await compressAndAnswer('msgNo')).title, '压缩信息');
    fs.rmSync(huge);
  });
});
