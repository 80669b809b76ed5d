// The engine as both workers use it (the window's, worker.js, and the
// folder's, folder_worker.js): loading it, reading a file into its memory,
// and telling why something failed. Loaded with importScripts after
// velqor_engine.js.
'use strict';

// The engine's memory stops at 2 GiB; a file that cannot fit is refused before
// anything is read.
const MAX_PAGE_BYTES = 2 ** 31 - 2 ** 24;

const READ_SLICE = 8 * 1024 * 1024;

let wasmModule = null;  // compiled once: a fresh instance needs no new download
let engine = null;

async function startEngine() {
  if (engine) return engine;
  if (!wasmModule) {
    const response = await fetch(new URL('velqor_engine.wasm', self.location.href));
    if (!response.ok) throw new Error('velqor_engine.wasm: HTTP ' + response.status);
    wasmModule = await WebAssembly.compile(await response.arrayBuffer());
  }
  engine = await VelqorEngine({
    instantiateWasm(imports, receiveInstance) {
      WebAssembly.instantiate(wasmModule, imports).then((instance) => receiveInstance(instance, wasmModule));
      return {};
    },
  });
  warmUp(engine);
  return engine;
}

// The browser first runs new WebAssembly code unoptimised and optimises a
// function for its later calls only, once it has run a while; one long call
// over a big page would stay slow throughout (three times slower, measured).
// A few small pages through every step, while the page loads, get the
// optimised code ready before the user's page comes.
function warmUp(e) {
  const line = '<p>网页   压缩<strong>Velqor</strong> <STRONG>b</STRONG> <blockquote>c</blockquote></p>>\r\n';
  const sample = new TextEncoder().encode(line.repeat(2048));
  for (let round = 0; round < 24; ++round) {
    const p = e._velqor_page_new(sample.length);
    e.HEAPU8.set(sample, e._velqor_page_data(p));
    const charset = round % 4 === 3 ? 1 : 0;
    e._velqor_page_compact(p, e._velqor_page_length(p, charset), charset);
    e._velqor_page_free(p);
  }
}

class PageError extends Error {
  constructor(reason, detail) {
    super(detail || reason);
    this.reason = reason;
  }
}

function engineText(pointer) {
  return engine.UTF8ToString(pointer);
}

// Fills the engine's page `p` (of the file's size) straight from the file, in
// slices of a few MB: the page is never held twice, and the browser is asked
// few times (its stream would hand over 64 KB at a time). Throws PageError
// 'read'; `p` stays the caller's to free. The size is asked of the file once:
// for a file of a folder the browser may look it up on disk every time.
async function fillPage(e, p, file, size = file.size) {
  const start = e._velqor_page_data(p);
  try {
    for (let at = 0; at < size; at += READ_SLICE) {
      const end = Math.min(at + READ_SLICE, size);
      const piece = new Uint8Array(await (at === 0 && end === size ? file : file.slice(at, end)).arrayBuffer());
      if (piece.length !== end - at) throw new PageError('read', 'the file changed while it was read');
      e.HEAPU8.set(piece, start + at);
    }
  } catch (error) {
    if (error instanceof PageError) throw error;
    throw new PageError('read', error && error.name);
  }
}

// What failed, as {reason, detail}: reason 'memory' (the page does not fit in
// the browser's memory), 'read' (the file could not be read) or 'other'.
function classify(error) {
  if (error instanceof PageError) return {reason: error.reason, detail: error.message};
  const name = (error && error.name) || '';
  const message = String((error && error.message) || error);
  // An abort inside the engine can only come from running out of memory
  // (nothing else in it fails); the instance is dead then and is replaced on
  // the next request.
  if (error instanceof WebAssembly.RuntimeError || /abort|memory|allocation/i.test(message) ||
      name === 'RangeError' || name === 'QuotaExceededError') {
    engine = null;
    return {reason: 'memory', detail: message};
  }
  return {reason: 'other', detail: name + ': ' + message};
}
