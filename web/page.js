// The window's commands in the browser. The working text itself lives in the
// worker (worker.js); this side keeps what the window keeps around it: the
// current file, the lengths, and the state of the controls.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);

  const kNoPageLoaded = '请先选择一个网页文件，再压缩';
  const kSaved = '文件压缩并保存完毕';
  const kErrorTitle = '错误';
  const kAboutNotice = 'Velqor网页压缩工具 @PROJECT_VERSION@ 版权所有 © 2026 Velqor';
  const kZeroSize = '0 字节';

  const kStyleError = 16;
  const kStyleInformation = 64;
  const kStyleYesNo = 68;
  const kAnswerOk = 1;
  const kAnswerYes = 6;
  const kAnswerNo = 7;

  const ui = {};
  for (const id of ['OpenFile', 'Compress', 'About', 'Command1', 'Command2', 'Command3', 'Frame3',
    'Frame4', 'Text1', 'Text2', 'HTMLsize', 'HTMLsize1', 'openHTML', 'charset', 'status']) {
    ui[id] = $(id);
  }

  // The current file: what both preview buttons open and what a cancelled
  // Open dialog reads again. {name, blob}, or null where the window's file
  // name is empty.
  let current = null;
  // The page's length as the open command counted it, and in which set: the
  // length after compaction follows from it.
  let loadedLength = 0;
  let loadedCharset = 0;
  let busy = false;
  let recountWanted = false;

  // ---- the worker -------------------------------------------------------

  let worker = null;
  let nextId = 1;
  const pending = new Map();

  function startWorker() {
    worker = new Worker('worker.js');
    worker.onmessage = (event) => {
      const answer = event.data;
      const resolve = pending.get(answer.id);
      pending.delete(answer.id);
      if (resolve) resolve(answer);
    };
    // The worker itself died (the browser ran out of memory for it, or its
    // script could not load): every open request fails, and the next one
    // gets a fresh worker.
    worker.onerror = (event) => {
      event.preventDefault();
      worker.terminate();
      worker = null;
      for (const resolve of pending.values()) {
        resolve({type: 'failed', reason: 'memory', detail: event.message});
      }
      pending.clear();
    };
  }

  function request(message) {
    if (!worker) startWorker();
    const id = nextId++;
    return new Promise((resolve) => {
      pending.set(id, resolve);
      worker.postMessage({...message, id});
    });
  }

  function charset() {
    return Number(ui.charset.value);
  }

  // ---- message boxes ----------------------------------------------------

  const box = $('msgbox');
  const boxButtons = {yes: $('msgYes'), no: $('msgNo'), ok: $('msgOk')};
  let answerBox = null;

  function finishBox(answer) {
    if (!answerBox) return;
    const resolve = answerBox;
    answerBox = null;
    box.close();
    resolve(answer);
  }

  boxButtons.yes.addEventListener('click', () => finishBox(kAnswerYes));
  boxButtons.no.addEventListener('click', () => finishBox(kAnswerNo));
  boxButtons.ok.addEventListener('click', () => finishBox(kAnswerOk));
  box.addEventListener('cancel', (event) => {
    // Escape: No for the question, OK for the rest.
    event.preventDefault();
    finishBox(boxButtons.no.hidden ? kAnswerOk : kAnswerNo);
  });

  // Shows a modal box with `prompt` and `title`; resolves to the button
  // pressed, as the desktop's message box answers.
  function msgBox(prompt, style, title) {
    const asksYesNo = style === kStyleYesNo;
    $('msgTitle').textContent = title;
    $('msgText').textContent = prompt;
    $('msgIcon').className = 'msg-icon ' + (style === kStyleError ? 'error' : 'info');
    boxButtons.yes.hidden = !asksYesNo;
    boxButtons.no.hidden = !asksYesNo;
    boxButtons.ok.hidden = asksYesNo;
    box.dataset.style = String(style);
    // Counts the boxes shown, so that a script driving the page can tell one
    // box from the next that follows it at once.
    box.dataset.shown = String(Number(box.dataset.shown || 0) + 1);
    return new Promise((resolve) => {
      answerBox = resolve;
      box.showModal();
      // Yes is the default button.
      (asksYesNo ? boxButtons.yes : boxButtons.ok).focus();
    });
  }

  // "无法打开文件“name”：reason", as the window words it. `why` is a
  // reason, or the worker's failed answer.
  function cannot(action, name, why) {
    let reason = why;
    if (why.reason === 'memory') reason = '文件太大，浏览器内存不足';
    else if (why.reason === 'read') reason = '读取出错';
    else if (why.reason) reason = '出错（' + why.detail + '）';
    return `无法${action}文件“${name}”：${reason}`;
  }

  // ---- busy -------------------------------------------------------------

  // One command at a time, as in the window: a click while the worker is busy
  // does nothing.
  async function command(work) {
    if (busy) return;
    busy = true;
    document.body.dataset.busy = '';
    try {
      await work();
    } finally {
      busy = false;
      delete document.body.dataset.busy;
    }
    if (recountWanted) recount();
  }

  // A request to the worker, with `what` shown while it runs.
  async function ask(what, message) {
    ui.status.textContent = what;
    try {
      return await request(message);
    } finally {
      ui.status.textContent = '';
    }
  }

  // ---- open -------------------------------------------------------------

  ui.OpenFile.addEventListener('click', () => {
    if (busy) return;
    ui.openHTML.value = '';
    ui.openHTML.click();
  });

  ui.openHTML.addEventListener('change', () => {
    const file = ui.openHTML.files[0];
    if (file) openPage({name: file.name, blob: file});
  });

  // As in the window, a cancelled Open dialog reads the current file again:
  // the page opened last, or the page saved last.
  ui.openHTML.addEventListener('cancel', () => {
    if (current) openPage(current);
  });

  function openPage(source) {
    return command(async () => {
      const counting = charset();
      const answer = await ask('正在读取网页……', {type: 'open', file: source.blob, charset: counting});
      answer.charset = counting;
      if (answer.type !== 'opened') {
        await msgBox(cannot('打开', source.name, answer), kStyleError, kErrorTitle);
        return;
      }
      current = source;
      loadedLength = answer.length;
      loadedCharset = answer.charset;
      ui.HTMLsize.textContent = answer.sizeText;
      ui.Command1.disabled = false;
      ui.Frame3.disabled = false;  // with it Text1 and HTMLsize
      ui.Compress.disabled = false;
      ui.Text2.value = '';
      ui.Command2.disabled = true;
      ui.HTMLsize1.textContent = kZeroSize;
      ui.Text1.value = source.name;
    });
  }

  // Counting by another character set applies to the page already loaded,
  // once the command under way (if any) has ended.
  function recount() {
    recountWanted = false;
    command(async () => {
      const counting = charset();
      const answer = await ask('正在计数……', {type: 'count', charset: counting});
      if (answer.type === 'counted' && answer.sizeText !== null) {
        loadedLength = answer.length;
        loadedCharset = counting;
        ui.HTMLsize.textContent = answer.sizeText;
      }
    });
  }

  ui.charset.addEventListener('change', () => {
    if (busy) recountWanted = true;
    else recount();
  });

  // ---- drop a page on the window -----------------------------------------

  // A file dropped on the window opens as if chosen in the Open dialog. Any
  // other drop does nothing: above all the browser must not leave the tool to
  // show the file itself.
  const form = $('Form1');
  function dropTarget(event) {
    return form.contains(event.target) && !box.open && !busy;
  }
  // Every drag is taken, so that every drop comes here: a drag refused (the
  // "none" effect) would leave the file to the browser.
  for (const type of ['dragenter', 'dragover']) {
    document.addEventListener(type, (event) => event.preventDefault());
  }
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    if (!dropTarget(event)) return;
    const {files, items} = event.dataTransfer;
    // One file, as the dialog gives; not a folder.
    const entry = items.length === 1 && items[0].webkitGetAsEntry ? items[0].webkitGetAsEntry() : null;
    if (files.length !== 1 || (entry && !entry.isFile)) return;
    openPage({name: files[0].name, blob: files[0]});
  });

  // ---- compress ---------------------------------------------------------

  ui.Compress.addEventListener('click', () => {
    command(async () => {
      const answer = await ask('正在压缩……', {type: 'compress', charset: loadedCharset, origLength: loadedLength});
      if (answer.type === 'empty') {
        await msgBox(kNoPageLoaded, kStyleError, kErrorTitle);
        return;
      }
      if (answer.type !== 'compressed') {
        await msgBox(cannot('压缩', ui.Text1.value, answer), kStyleError, kErrorTitle);
        return;
      }
      ui.HTMLsize1.textContent = answer.sizeText;
      if (await msgBox(answer.question, kStyleYesNo, answer.title) !== kAnswerYes) return;
      current = null;
      const saved = await save(answer.blob, ui.Text1.value);
      if (saved) await saveCompressed(saved, answer.blob, answer.sizeText);
    });
  });

  // Saves `blob` under a name the user picks: the browser's save dialog where
  // it has one (the file is then replaced whole when the write completes),
  // else a download. Resolves to the name saved under, or null.
  async function save(blob, suggestedName) {
    if (typeof window.showSaveFilePicker === 'function') {
      let handle = null;
      try {
        handle = await window.showSaveFilePicker({
          suggestedName,
          types: [{description: 'HTML文件', accept: {'text/html': ['.htm', '.html']}}],
        });
      } catch (error) {
        if (error.name === 'AbortError') return null;
        // Refused for another reason (no user gesture left, a policy): a
        // download still saves the page.
      }
      if (handle) {
        try {
          const writable = await handle.createWritable();
          await writable.write(blob);
          await writable.close();
        } catch (error) {
          const reason = {QuotaExceededError: '磁盘空间不足', NotAllowedError: '没有访问权限'}[error.name] ||
            '出错（' + error.name + '）';
          await msgBox(cannot('保存', handle.name, reason), kStyleError, kErrorTitle);
          return null;
        }
        return handle.name;
      }
    }
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = suggestedName || 'page.htm';
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
    return link.download;
  }

  async function saveCompressed(name, blob, sizeText) {
    current = {name, blob};
    ui.Command1.disabled = true;
    ui.Command2.disabled = false;
    ui.Frame4.disabled = false;  // with it Text2 and HTMLsize1
    ui.Text2.value = name;
    ui.HTMLsize1.textContent = sizeText;
    await msgBox(kSaved, kStyleInformation, 'OK');
  }

  // ---- preview, about, exit ---------------------------------------------

  // The user's page is shown by the site's preview document (preview.html),
  // which runs it in a sandbox of its own origin: its scripts run, but reach
  // neither this origin's storage and cookies nor this tab. The page travels
  // as a Blob URL, which only this origin can read.
  function preview() {
    if (!current) return;
    const {name, blob} = current;
    // The browser shows a page only when told it is one.
    const html = /\.html?$/i.test(name) || !blob.type;
    const shown = html && blob.type !== 'text/html' ? new Blob([blob], {type: 'text/html'}) : blob;
    const url = URL.createObjectURL(shown);
    // The preview takes its own copy at once; this one goes after a while.
    setTimeout(() => URL.revokeObjectURL(url), 60000);
    // Without a way back to this page.
    window.open('preview.html#' + new URLSearchParams({page: url, name}), '_blank', 'noopener');
  }

  ui.Command1.addEventListener('click', preview);
  ui.Command2.addEventListener('click', preview);

  ui.About.addEventListener('click', () => msgBox(kAboutNotice, kStyleInformation, '关于'));

  // A page cannot always close its own tab; then it starts over instead, as a
  // new window would, dropping the page without a question.
  ui.Command3.addEventListener('click', () => {
    window.close();
    if (busy) return;
    request({type: 'release'});
    current = null;
    loadedLength = 0;
    ui.Compress.disabled = true;
    ui.Command1.disabled = true;
    ui.Command2.disabled = true;
    ui.Frame3.disabled = true;
    ui.Frame4.disabled = true;
    ui.Text1.value = '';
    ui.Text2.value = '';
    ui.HTMLsize.textContent = kZeroSize;
    ui.HTMLsize1.textContent = kZeroSize;
    ui.OpenFile.focus();
  });

  // The engine is fetched and compiled while the page loads, so that it works
  // offline afterwards; the service worker keeps the whole site for the next
  // time, network or not.
  // The mark tells when the window can first compact a page (for the
  // site's figures).
  request({type: 'start'}).then(() => performance.mark('velqor-engine-ready'));
  if ('serviceWorker' in navigator) navigator.serviceWorker.register('sw.js').catch(() => {});
})();
