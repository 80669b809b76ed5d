// The page's working text lives here, in the engine's memory, so that reading,
// counting and compacting a page of any size never freezes the window.
//
// Requests (one at a time, answered in order, each carrying its id):
//   {type: 'open', file, charset}   -> {type: 'opened', length, sizeText}
//   {type: 'count', charset}        -> {type: 'counted', length, sizeText}
//   {type: 'compress', charset, origLength}
//                                   -> {type: 'compressed', compLength, sizeText,
//                                       question, title, blob, engineMs (the
//                                       passes and the count)}  or {type: 'empty'}
//   {type: 'release'}               -> {type: 'released'}
// A request that cannot be carried out answers {type: 'failed', reason, detail}
// with reason 'memory' (the page does not fit in the browser's memory), 'read'
// (the file could not be read) or 'other'.
'use strict';

importScripts('velqor_engine.js');

// The engine's memory stops at 2 GiB; a file that cannot fit is refused before
// anything is read.
const MAX_PAGE_BYTES = 2 ** 31 - 2 ** 24;

const READ_SLICE = 8 * 1024 * 1024;

let wasmModule = null;  // compiled once: a fresh instance needs no new download
let engine = null;
let page = 0;  // the engine's page, 0 when no working text is held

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

function release() {
  if (page && engine) engine._velqor_page_free(page);
  page = 0;
}

function text(pointer) {
  return engine.UTF8ToString(pointer);
}

function counted(charset) {
  const length = engine._velqor_page_length(page, charset);
  return {length, sizeText: text(engine._velqor_size_text(length))};
}

// A page that cannot be read leaves the page held before as it was, as a
// failed open leaves the window's page; only when both do not fit together
// is the old one given up first.
async function open(file, charset) {
  if (file.size > MAX_PAGE_BYTES) throw new PageError('memory', String(file.size));
  const e = await startEngine();
  let p = e._velqor_page_new(file.size);
  if (!p && page) {
    release();
    p = e._velqor_page_new(file.size);
  }
  if (!p) throw new PageError('memory', String(file.size));
  // Straight from the file into the engine's memory, in slices of a few MB:
  // the page is never held twice, and the browser is asked few times (its
  // stream would hand over 64 KB at a time).
  const start = e._velqor_page_data(p);
  try {
    for (let at = 0; at < file.size; at += READ_SLICE) {
      const piece = new Uint8Array(await file.slice(at, Math.min(at + READ_SLICE, file.size)).arrayBuffer());
      if (piece.length !== Math.min(READ_SLICE, file.size - at)) {
        throw new PageError('read', 'the file changed while it was read');
      }
      e.HEAPU8.set(piece, start + at);
    }
  } catch (error) {
    e._velqor_page_free(p);
    if (error instanceof PageError) throw error;
    throw new PageError('read', error && error.name);
  }
  release();
  page = p;
  return {type: 'opened', ...counted(charset)};
}

function compress(charset, origLength) {
  if (!page || engine._velqor_page_size(page) === 0) {
    release();
    return {type: 'empty'};
  }
  const started = performance.now();
  const compLength = engine._velqor_page_compact(page, origLength, charset);
  const engineMs = performance.now() - started;
  const sizeText = text(engine._velqor_size_text(compLength));
  const start = engine._velqor_page_data(page);
  const size = engine._velqor_page_size(page);
  // The Blob takes its own copy; the working text is dropped right after, as
  // the window drops it at the end of every compression.
  const blob = new Blob([engine.HEAPU8.subarray(start, start + size)], {type: 'text/html'});
  release();
  return {type: 'compressed', compLength, sizeText, blob, engineMs};
}

function confirmation(origLength, compLength) {
  return {
    question: text(engine._velqor_confirmation(origLength, compLength)),
    title: text(engine._velqor_confirmation_title()),
  };
}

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
    page = 0;
    return {reason: 'memory', detail: message};
  }
  return {reason: 'other', detail: name + ': ' + message};
}

async function handle(request) {
  switch (request.type) {
    case 'open':
      return open(request.file, request.charset);
    case 'count':
      if (!page) return {type: 'counted', length: 0, sizeText: null};
      return {type: 'counted', ...counted(request.charset)};
    case 'compress': {
      const answer = compress(request.charset, request.origLength);
      if (answer.type === 'compressed') Object.assign(answer, confirmation(request.origLength, answer.compLength));
      return answer;
    }
    case 'release':
      release();
      return {type: 'released'};
    case 'start':
      await startEngine();
      return {type: 'started'};
  }
  throw new Error('unknown request ' + request.type);
}

// Requests are handled strictly one after another.
let queue = Promise.resolve();
self.onmessage = (event) => {
  const request = event.data;
  queue = queue.then(async () => {
    let answer;
    try {
      answer = await handle(request);
    } catch (error) {
      answer = {type: 'failed', ...classify(error)};
    }
    answer.id = request.id;
    self.postMessage(answer);
  });
};
