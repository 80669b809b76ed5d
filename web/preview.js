// Shows the page that the tool hands over in the address's fragment
// (#page=<blob URL>&name=<file name>): the page is copied here at once and
// shown from this document's own Blob URL in a frame sandboxed with scripts
// only, so that it renders as itself, with its own character set, scripts
// and styles, in an origin of its own.
'use strict';

(async () => {
  const params = new URLSearchParams(location.hash.slice(1));
  const page = params.get('page') || '';
  const name = params.get('name') || '';
  const message = document.getElementById('message');
  if (name) document.title = name + ' - 预览';
  let blob = null;
  // Only a page that the tool of this same site handed over.
  if (page.startsWith('blob:' + location.origin + '/')) {
    try {
      blob = await (await fetch(page)).blob();
    } catch {
      blob = null;
    }
  }
  if (!blob) {
    message.textContent = '这个预览已经失效：请在 Velqor网页压缩工具 里再点一次预览按钮。';
    message.hidden = false;
    return;
  }
  const frame = document.createElement('iframe');
  frame.setAttribute('sandbox', 'allow-scripts');
  frame.title = name || '预览';
  frame.src = URL.createObjectURL(blob);
  document.body.append(frame);
})();
