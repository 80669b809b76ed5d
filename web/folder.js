// A whole folder at once, beside the window: which folder, where the pages
// go, the progress, the table of pages and the downloads. The work itself is
// folder_worker.js's, in a worker of its own, so the window stays free.
//
// Where the browser lends folders (showDirectoryPicker) the pages are written
// into a second folder, or in place when asked; elsewhere the folder is read
// through <input webkitdirectory> and the pages come back in one .zip.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);
  const ui = {};
  for (const id of ['folderPick', 'folderSource', 'folderModes', 'folderInPlaceWarning', 'folderOutputRow',
    'folderPickOutput', 'folderOutput', 'folderZipNote', 'folderInput', 'folderStart', 'folderCancel',
    'folderProgress', 'folderStatus', 'folderError', 'folderZip', 'folderReport', 'folderTable', 'charset']) {
    ui[id] = $(id);
  }
  const rows = ui.folderTable.tBodies[0];

  const canPickFolders = typeof window.showDirectoryPicker === 'function';
  ui.folderModes.hidden = true;
  ui.folderZipNote.hidden = canPickFolders;

  let source = null;   // a folder handle, or {root, files} from the input
  let output = null;   // a folder handle (mode 'copy')
  let worker = null;   // while a run goes on
  const downloads = [];

  function mode() {
    if (!canPickFolders) return 'zip';
    return document.querySelector('input[name="folderMode"]:checked').value;
  }

  function fail(text) {
    ui.folderError.textContent = text;
  }

  function ready() {
    const running = worker !== null;
    ui.folderPick.disabled = running;
    ui.folderPickOutput.disabled = running;
    for (const radio of document.querySelectorAll('input[name="folderMode"]')) radio.disabled = running;
    ui.folderCancel.disabled = !running;
    ui.folderStart.disabled = running || !source || (mode() === 'copy' && !output);
    const inPlace = mode() === 'inplace';
    ui.folderInPlaceWarning.hidden = !inPlace;
    ui.folderOutputRow.hidden = inPlace;
  }

  // ---- choosing -----------------------------------------------------------

  // A picker the user closed is no error.
  async function pickFolder(options) {
    try {
      return await window.showDirectoryPicker(options);
    } catch (error) {
      if (error.name !== 'AbortError') fail('无法打开文件夹：' + error.message);
      return null;
    }
  }

  ui.folderPick.addEventListener('click', async () => {
    fail('');
    if (!canPickFolders) {
      ui.folderInput.value = '';
      ui.folderInput.click();
      return;
    }
    const folder = await pickFolder({id: 'velqor-pages', mode: 'read'});
    if (!folder) return;
    source = folder;
    ui.folderSource.textContent = folder.name;
    ui.folderModes.hidden = false;
    // An output folder chosen before may now lie inside this one.
    if (output && await insideSource(output)) {
      output = null;
      ui.folderOutput.textContent = '';
    }
    ready();
  });

  ui.folderInput.addEventListener('change', () => {
    const files = Array.from(ui.folderInput.files, (file) => ({file, path: file.webkitRelativePath}));
    if (files.length === 0) return;
    source = {root: files[0].path.split('/')[0], files};
    ui.folderSource.textContent = source.root;
    ready();
  });

  async function insideSource(folder) {
    return source && (await source.isSameEntry(folder) || (await source.resolve(folder)) !== null);
  }

  ui.folderPickOutput.addEventListener('click', async () => {
    fail('');
    const folder = await pickFolder({id: 'velqor-output', mode: 'readwrite'});
    if (!folder) return;
    if (await insideSource(folder)) {
      fail(`输出文件夹“${folder.name}”在要压缩的文件夹“${source.name}”里面（或者就是它）：` +
        '它里面的网页会既是原文件又是压缩后的文件。请选择它外面的文件夹，或者选“原地改写”。');
      return;
    }
    output = folder;
    ui.folderOutput.textContent = folder.name;
    ready();
  });

  for (const radio of document.querySelectorAll('input[name="folderMode"]')) {
    radio.addEventListener('change', () => {
      fail('');
      ready();
    });
  }

  // ---- running ------------------------------------------------------------

  async function allowed(folder, access) {
    if (typeof folder.requestPermission !== 'function') return true;
    const options = {mode: access};
    if (await folder.queryPermission(options) === 'granted') return true;
    return await folder.requestPermission(options) === 'granted';
  }

  function clearResults() {
    rows.replaceChildren();
    ui.folderTable.hidden = true;
    for (const link of [ui.folderZip, ui.folderReport]) {
      link.hidden = true;
      link.removeAttribute('href');
    }
    while (downloads.length) URL.revokeObjectURL(downloads.pop());
    ui.folderProgress.value = 0;
    ui.folderStatus.textContent = '';
  }

  function offer(link, blob, name) {
    const url = URL.createObjectURL(blob);
    downloads.push(url);
    link.href = url;
    link.download = name;
    link.hidden = false;
  }

  // The table's rows come in batches, one per frame: a folder of many
  // thousand pages does not redraw the page for each.
  let waiting = [];
  let drawing = false;
  function addRow(row) {
    waiting.push(row);
    if (!drawing) {
      drawing = true;
      requestAnimationFrame(drawRows);
    }
  }
  function drawRows() {
    drawing = false;
    const batch = document.createDocumentFragment();
    for (const row of waiting) {
      const tr = document.createElement('tr');
      const cell = (text, className) => {
        const td = document.createElement('td');
        td.textContent = text;
        if (className) td.className = className;
        tr.append(td);
        return td;
      };
      cell(row.path);
      if (row.status === 'failed') {
        cell(row.reason || row.error, 'failed').colSpan = 3;
        tr.className = 'failed';
      } else {
        cell(`${row.chars_before} 字节`);
        cell(`${row.chars_after} 字节`);
        cell(row.status === 'unchanged' ? '不变' : `${row.percent}%`);
      }
      tr.dataset.status = row.status;
      batch.append(tr);
    }
    waiting = [];
    rows.append(batch);
  }

  ui.folderStart.addEventListener('click', async () => {
    if (worker || !source) return;
    fail('');
    const how = mode();
    const request = {type: 'run', mode: how, charset: Number(ui.charset.value)};
    if (how === 'zip') {
      request.files = source.files;
      request.root = source.root;
    } else {
      request.source = source;
      if (!await allowed(source, how === 'inplace' ? 'readwrite' : 'read')) {
        fail('没有得到访问文件夹的权限。');
        return;
      }
      if (how === 'copy') {
        if (await insideSource(output)) {
          fail('输出文件夹在要压缩的文件夹里面，请选择它外面的文件夹。');
          return;
        }
        if (!await allowed(output, 'readwrite')) {
          fail('没有得到写入输出文件夹的权限。');
          return;
        }
        request.output = output;
        request.sourceInOutput = await output.resolve(source);
      }
    }
    clearResults();
    start(request);
  });

  function start(request) {
    worker = new Worker('folder_worker.js');
    ready();
    let total = 0;
    let failed = 0;
    ui.folderStatus.textContent = '正在查找网页……';
    ui.folderProgress.removeAttribute('value');  // still counting: no end in sight
    worker.onmessage = (event) => {
      const answer = event.data;
      if (answer.type === 'found') {
        total = answer.total;
        ui.folderProgress.max = Math.max(total, 1);
        ui.folderProgress.value = 0;
        ui.folderStatus.textContent = `找到 ${total} 个网页。`;
        if (total > 0) ui.folderTable.hidden = false;
      } else if (answer.type === 'page') {
        if (answer.row.status === 'failed') ++failed;
        ui.folderProgress.value = answer.done;
        ui.folderStatus.textContent = `已处理 ${answer.done} / ${total} 个网页` + (failed ? `，${failed} 个失败。` : '。');
        addRow(answer.row);
      } else if (answer.type === 'finished') {
        finish(answer, total, failed);
      } else if (answer.type === 'failed') {
        finish(null, total, failed);
        fail('无法压缩文件夹：' + answer.detail);
      }
    };
    worker.onerror = (event) => {
      event.preventDefault();
      finish(null, total, failed);
      fail('无法压缩文件夹：浏览器内存不足或出错（' + event.message + '）');
    };
    worker.postMessage(request);
  }

  function finish(answer, total, failed) {
    worker.terminate();
    worker = null;
    ready();
    if (!answer) return;
    const {summary} = answer;
    const done = summary.pages + summary.failed;
    let text = answer.cancelled ? `已取消：处理了 ${done} / ${total} 个网页` : `完成：${total} 个网页`;
    if (total === 0) text = '没有找到网页。';
    else text += `，共 ${summary.chars_before} 字节 → ${summary.chars_after} 字节，减小 ${summary.percent}%` +
      (failed ? `；${failed} 个失败。` : '。');
    ui.folderStatus.textContent = text;
    ui.folderProgress.value = answer.cancelled ? done : ui.folderProgress.max;
    offer(ui.folderReport, new Blob([answer.report], {type: 'application/jsonl'}), 'velqor-report.jsonl');
    // A name that starts with "." would be hidden, and browsers refuse it.
    if (answer.zip) offer(ui.folderZip, answer.zip, source.root.replace(/^\.+/, '') + '-compressed.zip');
  }

  ui.folderCancel.addEventListener('click', () => {
    if (!worker) return;
    worker.postMessage({type: 'cancel'});
    ui.folderCancel.disabled = true;
    ui.folderStatus.textContent = '正在取消……';
  });

  ready();
})();
