// Overall progress while downloads run, whatever section is shown: the page's title
// ("2 ↓ 45 %") and, when the user has turned them on, a browser notification as each download
// finishes or fails. Polls the Downloading list on its own: every 2 s while something
// downloads or waits, every 10 s otherwise.

import { call } from './api.js';
import { $, setText, stored, store } from './dom.js';
import { percent, shownAddress } from './format.js';

const BASE_TITLE = document.title;
const BUSY_MS = 2000;
const IDLE_MS = 10000;
const NOTIFY_KEY = 'morvane-notify';

let timer = null;
let stopped = false;
let watching = new Map();   // cid -> title of the tasks queued or downloading at the last look

// "2 ↓ 45 %": how many download now, and how far they are together (by bytes when the sizes
// are known, else the mean of their progress).
export function progressTitle(items) {
  const running = items.filter((i) => Number(i.state) === 1);
  if (!running.length) return '';
  const sized = running.filter((i) => Number(i.size) > 0);
  const total = sized.reduce((sum, i) => sum + Number(i.size), 0);
  const part = (i) => percent(i.progress);
  const overall = total > 0
    ? sized.reduce((sum, i) => sum + (Number(i.size) * part(i)) / 100, 0) / total * 100
    : running.reduce((sum, i) => sum + part(i), 0) / running.length;
  return `${running.length} ↓ ${Math.floor(overall)} %`;
}

function notifying() {
  return stored(NOTIFY_KEY) === '1' && 'Notification' in window && Notification.permission === 'granted';
}

// Tells the user about the tasks that left the Downloading list: finished or failed.
async function announce(gone) {
  const reply = await call('list_download', { list_type: -1, start: 0, limit: 0 });
  for (const item of Array.isArray(reply.items) ? reply.items : []) {
    const cid = Number(item.cid);
    if (!gone.has(cid)) continue;
    const title = String(item.title || gone.get(cid) || shownAddress(item.url) || `Task ${cid}`);
    if (Number(item.state) === 3) {
      new Notification('Download finished', { body: title, tag: `morvane-${cid}` });
    } else if (Number(item.state) === 4) {
      const reason = String(item.error_msg || '').trim();
      new Notification('Download failed', { body: reason ? `${title}\n${reason}` : title, tag: `morvane-${cid}` });
    }
  }
}

async function poll() {
  clearTimeout(timer);
  let next = IDLE_MS;
  try {
    const reply = await call('list_download', { list_type: 0, start: 0, limit: 0 });
    const items = Array.isArray(reply.items) ? reply.items : [];
    const summary = progressTitle(items);
    document.title = summary ? `${summary} · ${BASE_TITLE}` : BASE_TITLE;
    const now = new Map(items.filter((i) => Number(i.state) <= 1).map((i) => [Number(i.cid), String(i.title || '')]));
    const gone = new Map([...watching].filter(([cid]) => !now.has(cid)));
    watching = now;
    if (now.size) next = BUSY_MS;
    if (gone.size && notifying()) await announce(gone);
  } catch (err) {
    // The sections show errors; the title simply keeps its last state. Without a session
    // every further look would fail the same way.
    if (err.code === 5000 || err.code === 'nosession') stopProgress();
  } finally {
    if (!stopped) timer = setTimeout(poll, next);
  }
}

// Looks again soon (after the user added or started something).
export function progressSoon() {
  if (!stopped) {
    clearTimeout(timer);
    timer = setTimeout(poll, 300);
  }
}

export function stopProgress() {
  stopped = true;
  clearTimeout(timer);
  document.title = BASE_TITLE;
}

// The switch for notifications: off by default; turning it on asks the browser once.
function initNotifySwitch() {
  const box = $('notify-toggle');
  const note = $('notify-note');
  const say = (text) => { setText(note, text); note.hidden = !text; };
  const supported = 'Notification' in window;
  box.checked = supported && stored(NOTIFY_KEY) === '1' && Notification.permission === 'granted';
  box.addEventListener('change', async () => {
    say('');
    if (!box.checked) {
      store(NOTIFY_KEY, '');
      return;
    }
    if (!supported) {
      box.checked = false;
      say('This browser cannot show notifications.');
      return;
    }
    const permission = Notification.permission === 'default' ? await Notification.requestPermission() : Notification.permission;
    if (permission !== 'granted') {
      box.checked = false;
      store(NOTIFY_KEY, '');
      say('Notifications are blocked for this page. Allow them in the browser’s site settings to turn them on.');
      return;
    }
    store(NOTIFY_KEY, '1');
  });
}

export function initProgress() {
  initNotifySwitch();
  poll();
}
