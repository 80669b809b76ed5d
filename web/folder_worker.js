// A whole folder at once, off the window's thread: finds the pages below a
// folder as velqor-compress does, compacts them (a few at once) and writes
// each one whole, into a second folder, in place, or into a .zip; reports each
// page in order as it goes and, at the end, the JSON report velqor-compress
// writes with --report jsonl.
//
// Requests:
//   {type: 'run', charset, mode, source, output, sourceInOutput, files, root}
//       mode 'copy':    `source` and `output` are folder handles; the pages
//                       go to the same places below `output`. `sourceInOutput`
//                       is where `source` lies below `output` (a list of
//                       names), or null.
//       mode 'inplace': `source` is a folder handle; each page is replaced.
//       mode 'zip':     `files` are [{file, path}] as <input webkitdirectory>
//                       gives them, `root` their folder; the pages go into
//                       one .zip below the folder "<root>-compressed".
//   {type: 'cancel'}: starts no further page; the pages under way are
//                     finished and reported, the pages done stay done.
// Answers, in this order:
//   {type: 'found', total}
//   {type: 'page', row, done}      one per page (and per folder that could not
//                                  be listed), in the order of the report
//   {type: 'finished', cancelled, report, summary, zip}
//                                  report: the JSON lines; zip: a Blob or null
//   {type: 'failed', detail}       the run could not start
'use strict';

importScripts('velqor_engine.js', 'engine.js');

let cancelled = false;

// Names in the order velqor-compress lists a folder: by their bytes in UTF-8,
// which is the order of their code points.
function byName(a, b) {
  const x = a.name;
  const y = b.name;
  for (let i = 0, j = 0; i < x.length && j < y.length;) {
    const cx = x.codePointAt(i);
    const cy = y.codePointAt(j);
    if (cx !== cy) return cx - cy;
    i += cx > 0xffff ? 2 : 1;
    j += cy > 0xffff ? 2 : 1;
  }
  return (x.length - y.length) || 0;
}

// velqor-compress's default: .htm and .html in any case of ASCII letters; a
// name that is all extension (".html") is no page.
function isPage(name) {
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return false;
  const extension = name.slice(dot + 1).replace(/[A-Z]/g, (c) => c.toLowerCase());
  return extension === 'htm' || extension === 'html';
}

// Why a file or folder operation failed: the words of velqor-compress's
// report, and the table's own.
const kReasons = {
  memory: ['out of memory', '文件太大，浏览器内存不足'],
  read: ['input/output error', '读取出错'],
  NotFoundError: ['no such file or folder', '文件或文件夹不存在'],
  NotAllowedError: ['permission denied', '没有访问权限'],
  SecurityError: ['permission denied', '没有访问权限'],
  NoModificationAllowedError: ['permission denied', '文件被锁定，无法写入'],
  QuotaExceededError: ['out of space', '磁盘空间不足'],
  NotReadableError: ['input/output error', '读取出错'],
  folderInTheWay: ['a part of the path is a file, not a folder', '路径中有同名的文件'],
  fileIsFolder: ['is a folder', '同名的文件夹已存在'],
  changed: ['changed since it was read; left as it was', '读取之后被改动过，未改写'],
};

// [velqor-compress's words, the table's] for an error, a PageError or one of
// the keys above.
function reasonOf(why) {
  if (Array.isArray(why)) return why;
  const known = kReasons[why] || (why instanceof PageError && kReasons[why.reason]) || (why && kReasons[why.name]);
  if (known) return known;
  const text = why && why.name ? `${why.name}: ${why.message}` : String(why);
  return [text, '出错（' + text + '）'];
}

// A page that failed: the message reads "<path>: <reason>", as
// velqor-compress's does; `reason` is the table's words.
class Failure extends Error {
  constructor(path, why) {
    const [words, reason] = reasonOf(why);
    super(`${path}: ${words}`);
    this.reason = reason;
  }
}

// ---- finding the pages -------------------------------------------------

// Every page below `folder` (shown as `shown`) in the order velqor-compress
// finds them: each folder's entries by name, a sub-folder's pages where its
// name falls. Hidden entries (a name that starts with ".") are skipped, so
// are files that are no pages. A folder that cannot be listed is one failed
// entry, and the search goes on.
async function walk(folder, shown, relative, found) {
  const entries = [];
  try {
    for await (const [name, handle] of folder.entries()) entries.push({name, handle});
  } catch (error) {
    const [words, reason] = reasonOf(error);
    found.push({path: shown, failure: `${shown}: cannot list folder: ${words}`, reason: '无法列出文件夹：' + reason});
    return;
  }
  entries.sort(byName);
  for (const {name, handle} of entries) {
    if (name.startsWith('.')) continue;
    const path = shown + '/' + name;
    const rel = relative ? relative + '/' + name : name;
    if (handle.kind === 'directory') await walk(handle, path, rel, found);
    else if (isPage(name)) found.push({path, rel, handle});
  }
}

// The same pages and order for the files of <input webkitdirectory>, which
// come in no order of their own: by their paths' parts, one part after the
// other. The first part is the folder chosen, searched whatever its name.
function listed(files) {
  const found = [];
  for (const {file, path} of files) {
    const parts = path.split('/');
    if (parts.slice(1).some((part) => part.startsWith('.')) || !isPage(parts[parts.length - 1])) continue;
    found.push({path, rel: parts.slice(1).join('/'), parts, file});
  }
  found.sort((a, b) => {
    for (let i = 0; i < Math.min(a.parts.length, b.parts.length); ++i) {
      const order = byName({name: a.parts[i]}, {name: b.parts[i]});
      if (order) return order;
    }
    return a.parts.length - b.parts.length;
  });
  return found;
}

// ---- one page ----------------------------------------------------------

// The page compacted, with its sizes as velqor-compress counts them.
async function compactFile(e, file, path, charset, size) {
  if (size > MAX_PAGE_BYTES) throw new Failure(path, 'memory');
  const p = e._velqor_page_new(size);
  if (!p) throw new Failure(path, 'memory');
  try {
    await fillPage(e, p, file, size);
    const charsBefore = e._velqor_page_length(p, charset);
    const charsAfter = e._velqor_page_compact(p, charsBefore, charset);
    const start = e._velqor_page_data(p);
    const bytes = e.HEAPU8.slice(start, start + e._velqor_page_size(p));
    return {charsBefore, charsAfter, bytesBefore: size, bytesAfter: bytes.length, bytes};
  } catch (error) {
    if (error instanceof Failure) throw error;
    const why = classify(error);
    throw new Failure(path, why.reason === 'other' ? error : why.reason);
  } finally {
    // Unless the engine died with it (then a fresh one comes for the next).
    if (engine === e) e._velqor_page_free(p);
  }
}

// Replaces the file whole: the browser writes beside it and puts the new
// bytes in its place only when the writable is closed, so a page is never
// left half-written.
async function writeWhole(handle, bytes) {
  const writable = await handle.createWritable();
  try {
    await writable.write(bytes);
    await writable.close();
  } catch (error) {
    await writable.abort().catch(() => {});
    throw error;
  }
}

class Output {
  // A folder below `root`, made as needed; each asked for once.
  constructor(root) {
    this.root = root;
    this.folders = new Map([['', Promise.resolve(root)]]);
  }

  folder(relative) {
    if (!this.folders.has(relative)) {
      const slash = relative.lastIndexOf('/');
      const parent = this.folder(slash < 0 ? '' : relative.slice(0, slash));
      const name = relative.slice(slash + 1);
      this.folders.set(relative, parent.then((p) => p.getDirectoryHandle(name, {create: true})));
    }
    return this.folders.get(relative);
  }

  async write(rel, shown, bytes) {
    const slash = rel.lastIndexOf('/');
    let folder;
    const parent = slash < 0 ? '' : rel.slice(0, slash);
    try {
      folder = await this.folder(parent);
    } catch (error) {
      if (error.name !== 'TypeMismatchError') throw new Failure(shown, error);
      // Named by the file that stands where a folder should be.
      const parts = parent.split('/');
      let blocked = parent;
      for (let i = 1; i <= parts.length; ++i) {
        const prefix = parts.slice(0, i).join('/');
        if (await this.folder(prefix).then(() => false, () => true)) {
          blocked = prefix;
          break;
        }
      }
      throw new Failure(this.root.name + '/' + blocked, 'folderInTheWay');
    }
    let file;
    try {
      file = await folder.getFileHandle(rel.slice(slash + 1), {create: true});
    } catch (error) {
      throw new Failure(shown, error.name === 'TypeMismatchError' ? 'fileIsFolder' : error);
    }
    try {
      await writeWhole(file, bytes);
    } catch (error) {
      throw new Failure(shown, error);
    }
  }
}

// ---- the report --------------------------------------------------------

// One line of JSON as velqor-compress writes it: keys in byte order, no
// spaces.
function jsonLine(object) {
  const sorted = (value) => {
    if (value === null || typeof value !== 'object') return value;
    const out = {};
    for (const key of Object.keys(value).sort()) out[key] = sorted(value[key]);
    return out;
  };
  return JSON.stringify(sorted(object));
}

// ---- a run -------------------------------------------------------------

// Reading and writing a file are a round trip to the browser each, longer
// than the passes take over a page: a few pages are under way at once, their
// reads and writes overlapping, and reported in order. A big page goes alone.
const kInFlight = 8;
const kInFlightBytes = 64 * 1024 * 1024;

const kSizes = ['bytes_before', 'bytes_after', 'chars_before', 'chars_after', 'percent'];

async function run(request) {
  await startEngine();
  const {mode, charset} = request;
  const zipRoot = request.root + '-compressed';

  let found;
  if (mode === 'zip') {
    found = listed(request.files);
  } else {
    found = [];
    await walk(request.source, request.source.name, '', found);
  }
  self.postMessage({type: 'found', total: found.length});

  // Outputs that would land on an input page (the first folder lies inside
  // the second): those pages are refused, as velqor-compress refuses them.
  const inputs = new Map(found.filter((f) => f.rel !== undefined).map((f) => [f.rel, f.path]));
  const inside = request.sourceInOutput ? request.sourceInOutput.join('/') + '/' : null;

  let zip = null;
  const zipped = [];
  let zipError = null;
  if (mode === 'zip') {
    importScripts('fflate.js');
    zip = new fflate.Zip((error, chunk) => {
      if (error) zipError = error;
      else zipped.push(chunk);
    });
  }
  const output = mode === 'copy' ? new Output(request.output) : null;

  // One page, up to its write; the row of the report, and for the .zip the
  // bytes to add.
  async function page(entry, file, size, row) {
    const input = inside && entry.rel.startsWith(inside) && inputs.get(entry.rel.slice(inside.length));
    if (input) {
      throw new Failure(row.output, [`is also an input page (${input}); it is not written over`,
        '会覆盖要压缩的网页，未写入']);
    }
    if (file instanceof Error) throw new Failure(entry.path, file);
    // A fresh engine if a page before took the old one down.
    const e = await startEngine();
    const result = await compactFile(e, file, entry.path, charset, size);
    Object.assign(row, {status: 'ok', bytes_before: result.bytesBefore, bytes_after: result.bytesAfter,
      chars_before: result.charsBefore, chars_after: result.charsAfter,
      percent: e._velqor_percent_saved(result.charsBefore, result.charsAfter)});
    if (mode === 'inplace') {
      // The passes only ever shorten a page: the same length is the same page.
      if (result.bytesAfter === result.bytesBefore) {
        row.status = 'unchanged';
        row.output = null;  // nothing written, as the companion reports it
        return null;
      }
      const now = await entry.handle.getFile().catch((error) => { throw new Failure(entry.path, error); });
      if (now.size !== size || now.lastModified !== file.lastModified) throw new Failure(entry.path, 'changed');
      await writeWhole(entry.handle, result.bytes).catch((error) => { throw new Failure(entry.path, error); });
    } else if (mode === 'copy') {
      await output.write(entry.rel, row.output, result.bytes);
    } else {
      return result.bytes;
    }
    return null;
  }

  async function settle(entry, file, size) {
    // A page refused before it is read has no output, as in the companion.
    const row = {path: entry.path, output: null};
    if (entry.failure) return {row: {...row, status: 'failed', error: entry.failure, reason: entry.reason}};
    if (mode === 'copy') row.output = request.output.name + '/' + entry.rel;
    else if (mode === 'inplace') row.output = entry.path;
    else row.output = zipRoot + '/' + entry.rel;
    try {
      return {row, zipBytes: await page(entry, file, size, row)};
    } catch (error) {
      for (const key of kSizes) delete row[key];
      const failure = error instanceof Failure ? error : new Failure(entry.path, error);
      return {row: {...row, status: 'failed', error: failure.message, reason: failure.reason}};
    }
  }

  const lines = [];
  const totals = {pages: 0, failed: 0, bytesBefore: 0, bytesAfter: 0, charsBefore: 0, charsAfter: 0};
  let done = 0;
  function report({row, zipBytes}) {
    if (zipBytes) {
      const member = new fflate.ZipDeflate(row.output, {level: 6});
      zip.add(member);
      member.push(zipBytes, true);
      if (zipError) {
        for (const key of kSizes) delete row[key];
        const failure = new Failure(row.output, zipError);
        Object.assign(row, {status: 'failed', error: failure.message, reason: failure.reason});
      }
    }
    if (row.status === 'failed') {
      ++totals.failed;
    } else {
      ++totals.pages;
      totals.bytesBefore += row.bytes_before;
      totals.bytesAfter += row.bytes_after;
      totals.charsBefore += row.chars_before;
      totals.charsAfter += row.chars_after;
    }
    const {reason, ...reported} = row;
    lines.push(jsonLine(reported));
    ++done;
    self.postMessage({type: 'page', row: {...reported, reason}, done});
  }

  const underWay = [];  // {result: Promise, size}, in the order of the report
  let bytesUnderWay = 0;
  const oldest = async () => {
    const {result, size} = underWay.shift();
    bytesUnderWay -= size;
    report(await result);
  };
  for (const entry of found) {
    if (cancelled) break;
    let file = entry.file || null;
    if (!file && entry.handle) file = await entry.handle.getFile().catch((error) => error);
    const size = file instanceof Blob ? file.size : 0;
    while (underWay.length >= kInFlight || (underWay.length > 0 && bytesUnderWay + size > kInFlightBytes)) {
      await oldest();
    }
    underWay.push({result: settle(entry, file, size), size});
    bytesUnderWay += size;
  }
  while (underWay.length > 0) await oldest();

  const summary = {
    pages: totals.pages, failed: totals.failed, copied: 0,
    bytes_before: totals.bytesBefore, bytes_after: totals.bytesAfter,
    chars_before: totals.charsBefore, chars_after: totals.charsAfter,
    percent: (await startEngine())._velqor_percent_saved(totals.charsBefore, totals.charsAfter),
  };
  lines.push(jsonLine({summary}));
  let zipBlob = null;
  if (zip) {
    zip.end();
    zipBlob = new Blob(zipped, {type: 'application/zip'});
  }
  return {type: 'finished', cancelled, report: lines.join('\n') + '\n', summary, zip: zipBlob};
}

self.onmessage = async (event) => {
  const request = event.data;
  if (request.type === 'cancel') {
    cancelled = true;
    return;
  }
  if (request.type !== 'run') return;
  let answer;
  try {
    answer = await run(request);
  } catch (error) {
    answer = {type: 'failed', detail: (error && error.name ? error.name + ': ' : '') + (error && error.message)};
  }
  self.postMessage(answer);
};
