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

importScripts('velqor_engine.js', 'engine.js');

let page = 0;  // the engine's page, 0 when no working text is held

function release() {
  if (page && engine) engine._velqor_page_free(page);
  page = 0;
}

function counted(charset) {
  const length = engine._velqor_page_length(page, charset);
  return {length, sizeText: engineText(engine._velqor_size_text(length))};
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
  try {
    await fillPage(e, p, file);
  } catch (error) {
    e._velqor_page_free(p);
    throw error;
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
  const sizeText = engineText(engine._velqor_size_text(compLength));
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
    question: engineText(engine._velqor_confirmation(origLength, compLength)),
    title: engineText(engine._velqor_confirmation_title()),
  };
}

function failure(error) {
  const why = classify(error);
  if (!engine) page = 0;  // the instance died with the page in it
  return why;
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
      answer = {type: 'failed', ...failure(error)};
    }
    answer.id = request.id;
    self.postMessage(answer);
  });
};
