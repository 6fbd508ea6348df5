// The Tasks view: three lists with counts (list_download), live progress by polling (about
// every second while something downloads, every 5 s when idle), time left, task actions, and
// playing or saving a finished file (get_file); deleting a file is confirmed first.

import { call, fileUrl } from './api.js';
import { $, h, show, setText, setThumb } from './dom.js';
import { showError } from './errors.js';
import { bytes, speed, duration, fileName, percent, stateText, taskFormat, plural, savedWhere, shownAddress, siteName, timeLeft } from './format.js';
import { rememberFolder } from './shared.js';
import { confirmAction } from './confirm.js';
import { openPlayer } from './player.js';
import { progressSoon } from './progress.js';

const PAGE_SIZE = 20;
const FAST_MS = 1000;
const IDLE_MS = 5000;
const EMPTY_TEXT = [
  'Nothing is downloading. Add a video in the Add section.',
  'No finished downloads yet.',
  'No failed downloads.',
];
const COUNT_KEYS = ['download', 'finish', 'failed'];
const TAB_NAMES = ['downloading', 'finished', 'failed'];

let listType = 0;
let page = 0;
let view = 0;              // raised whenever the list or page shown changes: older answers are dropped
let active = false;        // the view is visible
let sessionLost = false;
let timer = null;
let inFlight = false;
let again = false;
const rows = new Map();    // cid -> row parts
const selected = new Set();
const busy = new Set();    // cids with an action under way

function schedule(ms) {
  clearTimeout(timer);
  if (active && !sessionLost) timer = setTimeout(refresh, document.hidden ? Math.max(ms, IDLE_MS) : ms);
}

function updateCounts(reply) {
  document.querySelectorAll('.tab').forEach((tab) => {
    const n = Number(reply[COUNT_KEYS[Number(tab.dataset.type)]]) || 0;
    setText(tab.querySelector('.count'), n);
  });
  const downloading = Number(reply.download) || 0;
  setText($('nav-active'), downloading);
  show($('nav-active'), downloading > 0);
}

function createRow(cid) {
  const r = {};
  r.select = h('input', { type: 'checkbox', class: 'task-select', testid: 'task-select' });
  r.select.addEventListener('change', () => {
    if (r.select.checked) selected.add(cid); else selected.delete(cid);
    updateSelection();
  });
  r.thumb = h('div', { class: 'thumb', 'aria-hidden': 'true' });
  r.title = h('p', { class: 'task-title', testid: 'task-title' });
  r.provider = h('span', { testid: 'task-provider' });
  r.format = h('span', { testid: 'task-format' });
  r.size = h('span', { testid: 'task-size' });
  r.duration = h('span', {});
  r.where = h('p', { class: 'task-where' });
  r.progress = h('progress', { testid: 'task-progress', max: 100, value: 0 });
  r.percent = h('span', { class: 'percent' });
  r.speed = h('span', { class: 'speed', testid: 'task-speed' });
  r.eta = h('span', { class: 'speed', testid: 'task-eta' });
  r.state = h('span', { class: 'state', testid: 'task-state' });
  r.reason = h('p', { class: 'task-reason', testid: 'task-reason' });
  r.item = null;   // the task as last listed
  r.play = h('button', { type: 'button', testid: 'task-play', text: 'Play', onclick: () => openPlayer(r.item) });
  r.save = h('a', { class: 'button', testid: 'task-save', text: 'Save', href: fileUrl(cid, true), download: '' });
  r.start = h('button', { type: 'button', testid: 'task-start', text: 'Start', onclick: () => taskAction('start_download', [cid]) });
  r.stop = h('button', { type: 'button', testid: 'task-stop', text: 'Stop', onclick: () => taskAction('stop_download', [cid]) });
  r.remove = h('button', { type: 'button', testid: 'task-remove', text: 'Remove', onclick: () => taskAction('remove_download', [cid], { remove_way: 0 }) });
  r.removeFile = h('button', { type: 'button', class: 'danger', testid: 'task-remove-file', text: 'Remove with file', onclick: () => removeWithFile(r.item) });
  r.buttons = [r.play, r.start, r.stop, r.remove, r.removeFile];
  r.el = h('li', { class: 'task', testid: 'task-row', 'data-cid': cid },
    h('div', { class: 'task-check' }, r.select),
    r.thumb,
    h('div', { class: 'task-main' },
      r.title,
      h('p', { class: 'task-meta' }, r.provider, r.format, r.size, r.duration),
      r.where,
      r.reason),
    h('div', { class: 'task-progress' },
      h('div', { class: 'progress-line' }, r.progress, r.percent),
      h('p', { class: 'task-status' }, r.state, r.speed, r.eta)),
    h('div', { class: 'task-actions' }, r.play, r.save, r.start, r.stop, r.remove, r.removeFile));
  return r;
}

function updateRow(r, item) {
  const state = Number(item.state);
  const address = shownAddress(item.url);
  const title = String(item.title || address || `Task ${item.cid}`);
  r.item = item;
  r.el.dataset.state = String(state);
  setThumb(r.thumb, item.thumbnail);
  setText(r.title, title);
  r.title.title = address;
  r.select.setAttribute('aria-label', `Select ${title}`);
  const parts = [
    [r.provider, siteName(item.provider, item.url)],
    [r.format, taskFormat(item.format)],
    [r.size, bytes(item.size)],
    [r.duration, duration(item.duration)],
  ];
  for (const [el, text] of parts) {
    setText(el, text);
    el.hidden = !text;
  }
  // A task is marked finished once the download ends and again when its file is in place
  // (progress back to 0); in between the file is still being moved, not missing.
  const settling = state === 3 && Number(item.progress) > 0;
  let where = settling ? 'Moving the file into its folder…' : savedWhere(item);
  if (!where && item.location) where = `Into ${item.location}`;
  setText(r.where, where);
  // The reason a download failed, in the extractor's or the daemon's words: shown as text only.
  const reason = state === 4 ? String(item.error_msg || '').trim() : '';
  setText(r.reason, reason);
  r.reason.hidden = !reason;
  if (item.location) rememberFolder(String(item.location));
  const progress = state === 3 ? 100 : percent(item.progress);
  if (Number(r.progress.value) !== progress) r.progress.value = progress;
  r.progress.setAttribute('aria-label', `Progress of ${title}`);
  setText(r.percent, `${progress}%`);
  setText(r.state, stateText(state, progress));
  r.state.className = `state state-${state}`;
  setText(r.speed, state === 1 ? speed(item.speed) : '');
  setText(r.eta, state === 1 ? timeLeft(item.size, item.progress, item.speed) : '');
  const isBusy = busy.has(Number(item.cid));
  // A finished file can be played and saved once it is in place.
  const playable = state === 3 && !settling && item.video_exist !== false && Boolean(item.video_path) && item.is_folder !== true;
  r.play.hidden = !playable;
  r.save.hidden = !playable;
  r.start.hidden = !(state === 0 || state === 2 || state === 4);
  r.stop.hidden = !(state === 0 || state === 1);
  r.removeFile.hidden = state !== 3 || item.video_exist === false;
  setText(r.start, ['Start', 'Start', 'Resume', 'Start', 'Retry'][state] || 'Start');
  for (const b of r.buttons) {
    b.disabled = isBusy;
    b.setAttribute('aria-label', `${b.textContent}: ${title}`);
  }
  r.save.setAttribute('aria-label', `Save the file of ${title}`);
  r.select.checked = selected.has(Number(item.cid));
}

function render(items) {
  const list = $('task-list');
  const seen = new Set();
  items.forEach((item, index) => {
    const cid = Number(item.cid);
    seen.add(cid);
    let r = rows.get(cid);
    if (!r) {
      r = createRow(cid);
      rows.set(cid, r);
    }
    updateRow(r, item);
    if (list.children[index] !== r.el) list.insertBefore(r.el, list.children[index] || null);
  });
  for (const [cid, r] of rows) {
    if (!seen.has(cid)) {
      r.el.remove();
      rows.delete(cid);
      selected.delete(cid);
    }
  }
  setText($('tasks-empty'), EMPTY_TEXT[listType]);
  show($('tasks-empty'), items.length === 0);
  updateSelection();
}

function updatePager(total) {
  const pages = Math.max(1, Math.ceil(total / PAGE_SIZE));
  setText($('tasks-page'), `Page ${page + 1} of ${pages} · ${plural(total, 'task')}`);
  $('tasks-prev').disabled = page <= 0;
  $('tasks-next').disabled = page + 1 >= pages;
}

// The bulk buttons that make sense for the list shown: finished tasks are neither started
// nor stopped, failed ones are not running.
function updateBulkButtons() {
  show($('tasks-start-selected'), listType !== 1);
  show($('tasks-stop-selected'), listType === 0);
  setText($('tasks-start-selected'), listType === 2 ? 'Retry' : 'Start');
}

function updateSelection() {
  const n = selected.size;
  setText($('tasks-selected'), n ? `${n} selected` : '');
  for (const id of ['tasks-start-selected', 'tasks-stop-selected', 'tasks-remove-selected']) $(id).disabled = n === 0;
  const all = $('tasks-select-all');
  all.disabled = rows.size === 0;
  all.checked = rows.size > 0 && n === rows.size;
  all.indeterminate = n > 0 && n < rows.size;
}

async function refresh() {
  if (inFlight) {
    again = true;
    return;
  }
  inFlight = true;
  clearTimeout(timer);
  let next = IDLE_MS;
  const asked = view;
  try {
    const reply = await call('list_download', { list_type: listType, start: page * PAGE_SIZE, limit: PAGE_SIZE });
    if (asked !== view) {
      again = true;         // the user moved to another list or page meanwhile
      return;
    }
    const items = Array.isArray(reply.items) ? reply.items : [];
    const total = Number(reply.total) || 0;
    updateCounts(reply);
    if (page > 0 && items.length === 0 && total > 0) {
      page = Math.ceil(total / PAGE_SIZE) - 1;    // the page ran empty: show the last one
      view++;
      again = true;
    }
    render(items);
    updatePager(total);
    const running = items.some((i) => Number(i.state) === 0 || Number(i.state) === 1);
    if (running || (listType !== 0 && Number(reply.download) > 0)) next = FAST_MS;
  } catch (err) {
    if (asked === view) showError(err);
    else again = true;
  } finally {
    inFlight = false;
    if (again) {
      again = false;
      next = 0;
    }
    schedule(next);
  }
}

async function taskAction(act, cids, extra = {}) {
  if (!cids.length) return;
  cids.forEach((c) => busy.add(c));
  for (const c of cids) rows.get(c)?.buttons.forEach((b) => { b.disabled = true; });
  const params = { cid: cids.join(','), ...extra };
  if (act === 'remove_download') params.remove_by_type = listType;
  else params.list_type = listType;
  try {
    await call(act, params);
    if (act === 'remove_download') cids.forEach((c) => selected.delete(c));
  } catch (err) {
    showError(err);
  } finally {
    cids.forEach((c) => busy.delete(c));
    refresh();
    progressSoon();
  }
}

// Removes a finished task and deletes its file, once the user has confirmed it by the file's name.
async function removeWithFile(item) {
  if (!item) return;
  const name = fileName(item);
  const folder = String(item.video_path || '').split('/').slice(0, -1).join('/') || String(item.location || '');
  const yes = await confirmAction({
    title: 'Delete the file?',
    text: `The file “${name}” will be deleted from ${folder || 'its folder'} and its task removed. This cannot be undone.`,
    ok: 'Delete the file',
  });
  if (yes) taskAction('remove_download', [Number(item.cid)], { remove_way: 1 });
}

// Marks the tab of the list shown as pressed.
function markTabs() {
  document.querySelectorAll('.tab').forEach((tab) => tab.setAttribute('aria-pressed', String(Number(tab.dataset.type) === listType)));
}

function selectType(type) {
  listType = type;
  view++;
  const hash = type === 0 ? '#tasks' : `#tasks/${TAB_NAMES[type]}`;
  if (location.hash !== hash) history.replaceState(null, '', `${location.pathname}${location.search}${hash}`);
  page = 0;
  selected.clear();
  for (const r of rows.values()) r.el.remove();
  rows.clear();
  markTabs();
  updateBulkButtons();
  updateSelection();
  refresh();
}

export function initTasks() {
  document.querySelectorAll('.tab').forEach((tab) => tab.addEventListener('click', () => selectType(Number(tab.dataset.type))));
  markTabs();
  $('tasks-prev').addEventListener('click', () => { if (page > 0) { page--; view++; refresh(); } });
  $('tasks-next').addEventListener('click', () => { page++; view++; refresh(); });
  $('tasks-select-all').addEventListener('change', (e) => {
    selected.clear();
    if (e.target.checked) rows.forEach((_, cid) => selected.add(cid));
    rows.forEach((r, cid) => { r.select.checked = selected.has(cid); });
    updateSelection();
  });
  $('tasks-start-selected').addEventListener('click', () => taskAction('start_download', [...selected]));
  $('tasks-stop-selected').addEventListener('click', () => taskAction('stop_download', [...selected]));
  $('tasks-remove-selected').addEventListener('click', () => taskAction('remove_download', [...selected], { remove_way: 0 }));
  document.addEventListener('visibilitychange', () => { if (!document.hidden && active) refresh(); });
  updateBulkButtons();
  updateSelection();
}

// Shows the Tasks section, on the list named by `tab` ("finished", "failed") when given.
export function startTasks(tab) {
  active = true;
  const type = TAB_NAMES.indexOf(tab);
  if (type > 0 && type !== listType) selectType(type);
  else refresh();
}

export function stopTasks() {
  active = false;
  clearTimeout(timer);
}

// Once the session is gone every further request would fail the same way.
export function sessionGone() {
  sessionLost = true;
  clearTimeout(timer);
}
