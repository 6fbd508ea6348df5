// The player: a finished task's file in a video element inside a dialog (get_file, which answers
// the ranged requests the element makes to seek), with a Save link beside it. When the browser
// cannot play it, the dialog says why: the server's refusal, or a format the browser lacks.

import { ApiError, fileUrl } from './api.js';
import { $, setText } from './dom.js';
import { describe } from './errors.js';
import { fileName } from './format.js';

let shown = null;   // cid of the file in the player

function video() {
  return $('player-video');
}

// Why the file did not play: the server's refusal when there is one (a JSON error), else the
// browser's own lack.
async function explain(cid) {
  try {
    const response = await fetch(fileUrl(cid), { headers: { Range: 'bytes=0-0' }, cache: 'no-store' });
    const type = response.headers.get('Content-Type') || '';
    if (type.startsWith('application/json')) {
      const reply = await response.json();
      return describe(new ApiError(reply.error_code ?? 'unknown', reply.error_msg, 'get_file', reply));
    }
  } catch {
    return describe(new ApiError('network', '', 'get_file'));
  }
  return 'This browser cannot play the format of this file. Save it and open it with a video player.';
}

export function openPlayer(item) {
  if (!item) return;
  const cid = Number(item.cid);
  shown = cid;
  setText($('player-title'), String(item.title || fileName(item) || `Task ${cid}`));
  setText($('player-file'), item.video_path ? `${item.video_path}` : '');
  setText($('player-error'), '');
  $('player-error').hidden = true;
  $('player-save').href = fileUrl(cid, true);
  const v = video();
  v.src = fileUrl(cid);
  $('player').showModal();
  v.play().catch(() => { /* autoplay may be refused; the controls are there */ });
}

function close() {
  const v = video();
  v.pause();
  v.removeAttribute('src');   // stops the transfer
  v.load();
  shown = null;
}

export function initPlayer() {
  const dialog = $('player');
  $('player-close').addEventListener('click', () => dialog.close());
  dialog.addEventListener('close', close);
  dialog.addEventListener('click', (e) => { if (e.target === dialog) dialog.close(); });
  video().addEventListener('error', async () => {
    const cid = shown;
    if (cid === null || !video().getAttribute('src')) return;
    const why = await explain(cid);
    if (cid !== shown) return;
    setText($('player-error'), why);
    $('player-error').hidden = false;
  });
}
