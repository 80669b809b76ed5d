// The engine's C interface as the page's worker uses it, under node.
//   node --no-experimental-fetch engine_api_test.mjs <site folder>
import assert from 'node:assert/strict';
import {createRequire} from 'node:module';
import path from 'node:path';
import {test} from 'node:test';

const require = createRequire(import.meta.url);
const VelqorEngine = require(path.resolve(process.argv[2], 'velqor_engine.js'));
const engine = await VelqorEngine();
const UTF8 = 0;
const GBK = 1;

function withPage(bytes, work) {
  const page = engine._velqor_page_new(bytes.length);
  assert.notEqual(page, 0);
  engine.HEAPU8.set(bytes, engine._velqor_page_data(page));
  try {
    return work(page);
  } finally {
    engine._velqor_page_free(page);
  }
}

function bytesOf(page) {
  const start = engine._velqor_page_data(page);
  return Buffer.from(engine.HEAPU8.subarray(start, start + engine._velqor_page_size(page)));
}

test('compacts in place and gives both lengths and the question', () => {
  const input = Buffer.from('<blockquote>\r\n<strong>网页</strong>\r\n</blockquote>   x');
  withPage(input, (page) => {
    const orig = engine._velqor_page_length(page, UTF8);
    assert.equal(orig, 52);
    const comp = engine._velqor_page_compact(page, orig, UTF8);
    assert.equal(bytesOf(page).toString(), '<ul><b>网页</b></ul>\tx');
    assert.equal(comp, 20);
    assert.equal(engine.UTF8ToString(engine._velqor_confirmation(orig, comp)),
      '原大小：52 字节 → 压缩后大小：20 字节\r\n压缩减小比例:：62%\r\n\r\n保存已经压缩的网页吗?');
    assert.equal(engine.UTF8ToString(engine._velqor_confirmation_title()), '压缩信息');
    assert.equal(engine.UTF8ToString(engine._velqor_size_text(comp)), '文件大小：20 字节');
  });
});

test('counts GBK when asked, before and after', () => {
  const input = Buffer.from([0x3c, 0x70, 0x3e, 0xc4, 0xe3, 0xba, 0xc3, 0x3e, 0x0d, 0x0a, 0x81]);
  withPage(input, (page) => {
    const orig = engine._velqor_page_length(page, GBK);
    assert.equal(orig, 9);
    assert.equal(engine._velqor_page_compact(page, orig, GBK), 7);
  });
});

test('an empty page stays empty', () => {
  withPage(Buffer.alloc(0), (page) => {
    assert.equal(engine._velqor_page_length(page, UTF8), 0);
    assert.equal(engine._velqor_page_compact(page, 0, UTF8), 0);
    assert.equal(engine._velqor_page_size(page), 0);
  });
});

test('the percentage saved is the question\'s, and 0 for an empty page', () => {
  // [before, after, percent]: rounding down what is kept, as the window does.
  for (const [orig, comp, percent] of [[52, 20, 62], [3, 2, 34], [7, 7, 0], [1, 0, 100], [0, 0, 0],
    [2 ** 40, 2 ** 39, 50]]) {
    assert.equal(engine._velqor_percent_saved(orig, comp), percent, `${orig} -> ${comp}`);
  }
});

test('a page larger than the memory can grow to is refused, and the engine goes on', () => {
  assert.equal(engine._velqor_page_new(2 ** 31 - 2 ** 20), 0);
  withPage(Buffer.from('a   b'), (page) => {
    engine._velqor_page_compact(page, 5, UTF8);
    assert.equal(bytesOf(page).toString(), 'a\tb');
  });
});
