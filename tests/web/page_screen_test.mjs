// The page on screens of every size, by keyboard and to assistive tools: the
// window centred and drawn larger where there is room, filling a phone's
// width with fingertip-sized buttons, the window's Tab order, and a name for
// every control.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {describe, test} from 'node:test';

import {answer, browser, messageBox, openTab, pick, site, source, tab, useBrowser} from './page_driver.mjs';

useBrowser();

const kButtons = ['OpenFile', 'Compress', 'About', 'Command1', 'Command2', 'Command3'];

// Where the window and its buttons are on screen, and whether the page
// scrolls sideways.
function geometry() {
  return tab().evaluate((ids) => {
    const rect = (e) => {
      const r = e.getBoundingClientRect();
      return {left: r.left, top: r.top, width: r.width, height: r.height, bottom: r.bottom, right: r.right};
    };
    const root = document.documentElement;
    return {
      viewport: {width: root.clientWidth, height: root.clientHeight},
      scrollsSideways: root.scrollWidth > root.clientWidth,
      window: rect(document.getElementById('Form1')),
      buttons: Object.fromEntries(ids.map((id) => [id, rect(document.getElementById(id))])),
      fontSize: parseFloat(getComputedStyle(document.getElementById('Command1')).fontSize),
      transformed: [...document.querySelectorAll('*')].some((e) => getComputedStyle(e).transform !== 'none'),
      banner: rect(document.getElementById('Picture1')),
      bannerImage: rect(document.querySelector('#Picture1 img')),
    };
  }, kButtons);
}

async function boxButtonHeights() {
  return tab().evaluate(() => ['msgYes', 'msgNo', 'msgOk'].filter((id) => !document.getElementById(id).hidden)
    .map((id) => document.getElementById(id).getBoundingClientRect().height));
}

describe('the window on screens of every size', () => {
  // [what, viewport, the scale expected (CSS pixels per window pixel), or
  // null for a phone, where the window fills the width].
  const screens = [
    ['a phone', {width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 3}, null],
    ['a laptop', {width: 1280, height: 800}, 2],
    ['a wide screen', {width: 1920, height: 1080}, 2],
    ['a low screen', {width: 1024, height: 600}, (600 - 32) / 360],
  ];
  for (const [what, viewport, scale] of screens) {
    test(`${what}, ${viewport.width} x ${viewport.height}`, async () => {
      await openTab({viewport});
      await pick('crlf.html');
      const g = await geometry();
      assert.equal(g.scrollsSideways, false, 'no sideways scrolling');
      // Drawn larger by layout, not by scaling a picture of it: no transform,
      // and the text itself is larger.
      assert.equal(g.transformed, false);
      if (scale === null) {
        assert.equal(g.window.left, 0);
        assert.equal(g.window.width, g.viewport.width);
        for (const [id, r] of Object.entries(g.buttons)) {
          assert.ok(r.height >= 44, `${id} is ${r.height} px tall`);
          assert.ok(r.left >= 0 && r.right <= g.viewport.width, id);
        }
        // Two rows of three, in the window's order.
        assert.deepEqual(kButtons.map((id) => Math.round(g.buttons[id].top)),
          [0, 0, 0, 1, 1, 1].map((row) => Math.round(row ? g.buttons.Command1.top : g.buttons.OpenFile.top)));
        assert.ok(g.buttons.OpenFile.left < g.buttons.Compress.left && g.buttons.Compress.left < g.buttons.About.left);
        assert.ok(g.fontSize >= 14, `text of ${g.fontSize} px`);
      } else {
        // The window's 298 x 338 client area and its caption, at `scale`,
        // centred across the screen and whole on it.
        assert.ok(Math.abs(g.window.width - (298 * scale + 2)) < 1, `window ${g.window.width} px wide`);
        assert.ok(Math.abs(g.window.height - (360 * scale + 2)) < 1, `window ${g.window.height} px high`);
        assert.ok(Math.abs(g.window.left - (g.viewport.width - g.window.width) / 2) <= 1, 'centred');
        assert.ok(g.window.top >= 0 && g.window.bottom <= g.viewport.height, 'whole on the screen');
        for (const [id, r] of Object.entries(g.buttons)) {
          assert.ok(Math.abs(r.width - 89 * scale) < 1 && Math.abs(r.height - 25 * scale) < 1,
            `${id} is ${r.width} x ${r.height}`);
        }
        assert.ok(Math.abs(g.fontSize - 12 * scale) < 0.5, `text of ${g.fontSize} px`);
        // The banner's box at the window's proportions, the picture in it
        // at its natural size times the scale, clipped.
        assert.ok(Math.abs(g.banner.width - 297 * scale) < 1 && Math.abs(g.banner.height - 73 * scale) < 1);
        assert.ok(Math.abs(g.bannerImage.width - 550 * scale) < 1);
      }

      // The message boxes' buttons: a fingertip's size on a phone, the
      // window's buttons' height elsewhere.
      await tab().click('#Compress');
      const question = await messageBox();
      for (const height of await boxButtonHeights()) {
        assert.ok(scale === null ? height >= 44 : Math.abs(height - 25 * scale) < 1, `box button ${height} px`);
      }
      // Access keys shown only where a keyboard is expected.
      const shown = await tab().evaluate(() => document.getElementById('msgYes').innerText);
      assert.equal(shown, scale === null ? '是' : '是(Y)');
      assert.deepEqual(question.buttons, ['是(Y)', '否(N)']);
      const box = await tab().$eval('#msgbox', (e) => {
        const r = e.getBoundingClientRect();
        return {left: r.left, right: r.right};
      });
      assert.ok(box.left >= 0 && box.right <= g.viewport.width, 'the box fits the screen');
      assert.equal(await tab().evaluate(() => document.documentElement.scrollWidth > document.documentElement.clientWidth), false);
      await answer('msgNo');
    });
  }
});

describe('the keyboard', () => {
  async function tabOrder(count, key = 'Tab') {
    const order = [];
    for (let i = 0; i < count; ++i) {
      await tab().keyboard.press(key);
      order.push(await tab().evaluate(() => document.activeElement.id));
    }
    return order;
  }

  test('Tab walks the window\'s order, past what is disabled, and back with Shift+Tab', async () => {
    await openTab();
    assert.equal(await tab().evaluate(() => document.activeElement.id), 'OpenFile');
    assert.deepEqual(await tabOrder(2), ['About', 'Command3']);
    await pick('crlf.html');
    await tab().focus('#OpenFile');
    assert.deepEqual(await tabOrder(5), ['Compress', 'About', 'Command1', 'Command3', 'Text1']);
    await tab().focus('#Text1');
    await tab().keyboard.down('Shift');
    assert.deepEqual(await tabOrder(5), ['Command3', 'Command1', 'About', 'Compress', 'OpenFile']);
    await tab().keyboard.up('Shift');
  });

  test('Enter presses the focused button, Escape closes the box', async () => {
    await openTab();
    await tab().keyboard.press('Tab');
    await tab().keyboard.press('Enter');
    assert.equal((await messageBox()).title, '关于');
    await tab().keyboard.press('Escape');
    await tab().waitForFunction(() => !document.getElementById('msgbox').open);
    // Back where it was.
    assert.equal(await tab().evaluate(() => document.activeElement.id), 'About');
  });
});

describe('names for assistive tools', () => {
  // The roles a user acts on or reads, each of which needs a name.
  const kNamed = new Set(['button', 'textbox', 'combobox', 'radio', 'checkbox', 'progressbar', 'link', 'image',
    'img', 'dialog', 'alertdialog', 'table', 'main', 'region', 'group']);

  function unnamed(node, found = []) {
    if (kNamed.has(node.role) && !(node.name || '').trim()) found.push(node.role);
    for (const child of node.children || []) unnamed(child, found);
    return found;
  }
  function named(node, role, found = []) {
    if (node.role === role) found.push(node.name);
    for (const child of node.children || []) named(child, role, found);
    return found;
  }

  test('every control has a name, the file names their panel\'s', async () => {
    await openTab();
    await pick('crlf.html');
    let tree = await tab().accessibility.snapshot({interestingOnly: false});
    assert.deepEqual(unnamed(tree), []);
    assert.deepEqual(named(tree, 'textbox'), ['原文件', '压缩后的文件']);
    assert.deepEqual(named(tree, 'button').slice(0, 6), ['打开', '压缩', '关于', '预览原文件', '预览压缩文件', '退出']);
    await tab().click('#Compress');
    await messageBox();
    tree = await tab().accessibility.snapshot({interestingOnly: false});
    assert.deepEqual(unnamed(tree), []);
    assert.deepEqual(named(tree, 'dialog'), ['压缩信息']);
    await answer('msgNo');
  });
});

describe('the banner', () => {
  test('is the window\'s bitmap, pixel for pixel, as a PNG', async () => {
    const page = await browser().newPage();
    const bmp = fs.readFileSync(path.join(source, 'resources/banner.bmp'));
    const png = fs.readFileSync(path.join(site, 'banner.png'));
    assert.ok(png.length < bmp.length / 5, `${png.length} bytes`);
    const pixels = (bytes, type) => page.evaluate(async (base64, mime) => {
      const image = new Image();
      image.src = `data:${mime};base64,${base64}`;
      await image.decode();
      const canvas = new OffscreenCanvas(image.naturalWidth, image.naturalHeight);
      const context = canvas.getContext('2d');
      context.drawImage(image, 0, 0);
      const data = context.getImageData(0, 0, canvas.width, canvas.height).data;
      let hash = 0;
      for (const byte of data) hash = (hash * 31 + byte) >>> 0;
      return {width: canvas.width, height: canvas.height, hash};
    }, bytes.toString('base64'), type);
    const fromBmp = await pixels(bmp, 'image/bmp');
    assert.deepEqual(fromBmp.width, 550);
    assert.deepEqual(fromBmp.height, 89);
    assert.deepEqual(await pixels(png, 'image/png'), fromBmp);
    await page.close();
  });
});
