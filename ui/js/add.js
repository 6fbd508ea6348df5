// The Add view: check an address (check_url) and show what it holds, offer qualities up to the
// source's own (get_prefer_format, get_format), list a playlist's entries (list_playlist), add
// the video or the ticked entries, and offer to download again what was downloaded already.
// Errors of this view are shown once, in its status line or beside the part that failed.

import { call } from './api.js';
import { $, h, show, setText, setThumb } from './dom.js';
import { showError, showErrorIn, showStatusIn, clearError, describe, lookupReason } from './errors.js';
import {
  BEST, FALLBACK_CHOICES, qualityChoices, fillQualitySelect, getDefaultFolder, loadOptions, rememberFolder,
} from './shared.js';
import { duration, plural, savedWhere, shownAddress, siteName, stateName } from './format.js';
import { progressSoon } from './progress.js';

let checked = null;      // {url, playlist, height} of the last successful check
let again = null;        // {cid, params} of a finished or failed task the same address already has
let generation = 0;      // a new check makes older answers stale
let waitTimer = null;
let filledFolder = '';   // the default folder last put into the folder field

// Puts the default folder into the folder field unless the user typed another one.
function fillFolder() {
  const field = $('add-location');
  if (!field.value || field.value === filledFolder) {
    field.value = getDefaultFolder();
    filledFolder = field.value;
  }
}

function startWait(text) {
  const started = Date.now();
  const label = $('add-wait-text');
  const update = () => {
    const seconds = Math.floor((Date.now() - started) / 1000);
    label.textContent = `${text} ${seconds} s (the server gives up after 25 s)`;
  };
  update();
  show($('add-wait'));
  waitTimer = setInterval(update, 1000);
}

function stopWait() {
  clearInterval(waitTimer);
  waitTimer = null;
  show($('add-wait'), false);
}

function setStatus(text, showTasksLink = false) {
  showStatusIn($('add-status'), text);
  show($('add-show-tasks'), showTasksLink);
  show($('add-again'), false);
}

// An error of this view, in its status line only.
function setError(err, overrides) {
  show($('add-show-tasks'), false);
  show($('add-again'), false);
  return showErrorIn($('add-status'), err, overrides);
}

function reset() {
  generation++;
  checked = null;
  again = null;
  stopWait();
  show($('add-form'), false);
  show($('add-playlist'), false);
  $('playlist-items').replaceChildren();
  $('add-kind').textContent = '';
  $('add-format-note').textContent = '';
  showFacts({});
}

// What the check found: title, thumbnail, and the site, length and tallest picture.
function showFacts(reply) {
  const title = String(reply.title || '');
  setText($('add-title'), title);
  show($('add-title'), Boolean(title));
  const about = [
    siteName(reply.provider, checked ? checked.url : ''),
    duration(reply.duration),
    Number(reply.height) > 0 ? `up to ${Number(reply.height)}p` : '',
  ].filter(Boolean).join(' · ');
  setText($('add-about'), about);
  show($('add-about'), Boolean(about));
  setThumb($('add-thumb'), reply.thumbnail);
}

// The quality choices a video of that height can give: none taller than the source.
function choicesUpTo(choices, height) {
  if (!(Number(height) > 0)) return choices;
  return choices.filter((c) => {
    const match = /^morvane__(\d+)P$/.exec(String(c.format));
    return !match || Number(match[1]) <= Number(height);
  });
}

function entryBoxes() {
  return [...$('playlist-items').querySelectorAll('input[type=checkbox]')];
}

function updatePlaylistCount() {
  const boxes = entryBoxes();
  const ticked = boxes.filter((b) => b.checked).length;
  $('playlist-count').textContent = boxes.length ? `${ticked} of ${boxes.length} ticked` : '';
}

function renderPlaylist(items, why = '') {
  const list = $('playlist-items');
  list.replaceChildren(...items.map((item, i) => {
    const id = `playlist-entry-${i}`;
    const title = String(item.title || shownAddress(item.url));
    // The listed title goes with the address: the download keeps it when its own lookup finds
    // only the file's name.
    return h('li', {},
      h('input', {
        type: 'checkbox', id, testid: 'playlist-item', 'data-url': String(item.url || ''),
        'data-title': typeof item.title === 'string' ? item.title : '', checked: Number(item.check) === 1,
      }),
      h('label', { for: id },
        h('span', { class: 'entry-index', text: `${item.index ?? i + 1}.` }),
        h('span', { class: 'entry-title', text: title }),
        h('span', { class: 'entry-url', text: shownAddress(item.url) })));
  }));
  if (!items.length) list.append(h('li', { class: why ? 'error-text' : 'muted', text: why || 'The playlist has no videos that could be listed.' }));
  updatePlaylistCount();
}

async function loadFormats(url, playlist, height, mine) {
  const select = $('add-format');
  const note = $('add-format-note');
  let choicesNote = '';
  try {
    const all = await qualityChoices();
    const offered = choicesUpTo(all, height);
    if (offered.length < all.length) choicesNote = ` Heights above the video’s own ${Number(height)}p are not offered.`;
    fillQualitySelect(select, offered, BEST, !playlist);
  } catch (err) {
    choicesNote = ` Only “Best” is offered: ${describe(err)}`;
    fillQualitySelect(select, FALLBACK_CHOICES, BEST);
  }
  if (mine !== generation) return;
  if (playlist) {
    note.textContent = `Each video gets the chosen quality, or the nearest one it offers.${choicesNote}`;
    return;
  }
  note.textContent = 'Loading the exact formats of this video…';
  try {
    const reply = await call('get_format', { url });
    if (mine !== generation) return;
    // The first entry is the server's pick of the best; the record it picked follows again.
    const seen = new Set();
    const formats = (Array.isArray(reply.formats) ? reply.formats : []).filter((f) => {
      const value = String(f.format);
      if (seen.has(value)) return false;
      seen.add(value);
      return true;
    });
    select.append(h('optgroup', { label: 'Exact formats of this video' }, formats.map((f) =>
      h('option', { value: String(f.format), text: `${f.dimension} · ${f.ext} (${f.format})` }))));
    const why = reply.error_detail !== undefined ? lookupReason(reply.error_detail) : '';
    note.textContent = (reply.formats && reply.formats.length > 1
      ? `Quality choices first, then the ${plural(formats.length, 'exact format')} of this video.`
      : `This video’s exact formats could not be read${why ? ` (${why})` : ''}; the quality choices still apply.`) + choicesNote;
  } catch (err) {
    if (mine !== generation) return;
    note.textContent = `The exact formats could not be read; the quality choices still apply. ${describe(err)}`;
  }
}

async function loadPlaylist(url, mine) {
  show($('playlist-wait'));
  try {
    const reply = await call('list_playlist', { url });
    if (mine !== generation) return;
    renderPlaylist(Array.isArray(reply.items) ? reply.items : []);
  } catch (err) {
    if (mine !== generation) return;
    renderPlaylist([], describe(err));
  } finally {
    if (mine === generation) show($('playlist-wait'), false);
  }
}

async function check(event) {
  event.preventDefault();
  const url = $('add-url').value.trim();
  reset();
  clearError();
  setStatus('');
  if (!url) {
    setError('Enter the address of a video or playlist first.');
    $('add-url').focus();
    return;
  }
  const mine = generation;
  const button = $('add-check');
  button.disabled = true;
  startWait('Checking the address…');
  let reply;
  try {
    reply = await call('check_url', { url });
  } catch (err) {
    if (mine !== generation) return;
    setError(err);
    return;
  } finally {
    button.disabled = false;
    if (mine === generation) stopWait();
  }
  if (mine !== generation) return;
  checked = { url, playlist: reply.playlist === true, height: Number(reply.height) || 0 };
  $('add-kind').textContent = checked.playlist ? 'Playlist' : 'Single video';
  showFacts(reply);
  $('add-submit').textContent = checked.playlist ? 'Add the ticked videos' : 'Add download';
  fillFolder();
  show($('add-form'));
  show($('add-playlist'), checked.playlist);
  const jobs = [loadFormats(url, checked.playlist, checked.height, mine)];
  if (checked.playlist) jobs.push(loadPlaylist(url, mine));
  await Promise.all(jobs);
}

async function add(event) {
  event.preventDefault();
  if (!checked) return;
  clearError();
  const format = $('add-format').value || BEST;
  const location = $('add-location').value.trim();
  const params = { url: checked.url, format };
  if (location) params.location = location;
  const button = $('add-submit');
  let act = 'add_download';
  let count = 1;
  if (checked.playlist) {
    const ticked = entryBoxes().filter((b) => b.checked && b.dataset.url);
    const urls = ticked.map((b) => b.dataset.url);
    if (!urls.length) {
      setError('Tick at least one video of the playlist.');
      return;
    }
    const withComma = urls.find((u) => u.includes(','));
    if (withComma) {
      setError(`This address contains a comma and cannot be added as part of a list: ${withComma}`);
      return;
    }
    act = 'add_playlist';
    params.url = urls.join(',');
    // Titles hold commas: they travel as a JSON array, one per address in the same order.
    params.titles = JSON.stringify(ticked.map((b) => b.dataset.title || ''));
    count = urls.length;
  }
  button.disabled = true;
  setStatus(checked.playlist ? 'Adding…' : 'Adding… (the server reads the video’s details first)');
  try {
    const reply = await call(act, params);
    if (location) rememberFolder(location);
    progressSoon();
    if (act === 'add_download') {
      setStatus('Added: the download starts within a few seconds.', true);
    } else {
      const duplicate = Number(reply.duplicate) || 0;
      const added = count - duplicate;
      const dupText = duplicate ? `; ${plural(duplicate, 'video was', 'videos were')} already in the list` : '';
      if (added > 0) setStatus(`Added ${plural(added, 'video')}${dupText}.`, true);
      else setStatus(`Nothing was added: ${plural(duplicate, 'video was', 'videos were')} already in the list.`, true);
    }
  } catch (err) {
    if (err.code === 5008 && act === 'add_download') await explainDuplicate(params);
    else setError(err);
  } finally {
    button.disabled = false;
  }
}

// The address the server keeps for a task: a YouTube watch address reduced to its video.
function keptAddress(url) {
  const query = url.indexOf('?');
  if (!url.includes('youtube') || query < 0) return url;
  for (const part of url.slice(query + 1).split('&')) {
    const [name, ...rest] = part.split('=');
    if (name === 'v' && rest.join('=')) return `${url.slice(0, query)}?v=${rest.join('=')}`;
  }
  return url;
}

// The address is a task already: says which, and offers to download a finished or failed one again.
async function explainDuplicate(params) {
  let task = null;
  try {
    const reply = await call('list_download', { list_type: -1, start: 0, limit: 0 });
    const kept = keptAddress(params.url);
    task = (Array.isArray(reply.items) ? reply.items : []).find((i) => i.url === params.url || i.url === kept) || null;
  } catch { /* the general sentence below */ }
  const state = task ? Number(task.state) : -1;
  if (state !== 3 && state !== 4) {
    const where = task ? ` (${stateName(state).toLowerCase()})` : '';
    setStatus(`This address is already in the task list${where}. See it under Tasks.`, true);
    return;
  }
  const saved = state === 3 ? savedWhere(task) : '';
  setStatus(state === 3
    ? `This video was downloaded already.${saved ? ` ${saved}.` : ''} “Download again” removes the old task from the list, keeps its file, and adds the address anew.`
    : 'This address failed before and is still in the Failed list. “Download again” removes the failed task and adds the address anew.');
  again = { cid: Number(task.cid), type: state === 3 ? 1 : 2, params };
  show($('add-again'));
  $('add-again').focus();
}

async function downloadAgain() {
  if (!again) return;
  const { cid, type, params } = again;
  again = null;
  show($('add-again'), false);
  setStatus('Removing the old task and adding the address again…');
  try {
    await call('remove_download', { cid, remove_way: 0, remove_by_type: type });
    await call('add_download', params);
    progressSoon();
    setStatus('Added again: the download starts within a few seconds. The earlier file was kept.', true);
  } catch (err) {
    setError(err);
  }
}

export function initAdd(go) {
  $('add-check-form').addEventListener('submit', check);
  $('add-form').addEventListener('submit', add);
  $('add-url').addEventListener('input', () => {
    if (checked && $('add-url').value.trim() !== checked.url) reset();
  });
  $('playlist-items').addEventListener('change', updatePlaylistCount);
  $('playlist-all').addEventListener('click', () => { entryBoxes().forEach((b) => { b.checked = true; }); updatePlaylistCount(); });
  $('playlist-none').addEventListener('click', () => { entryBoxes().forEach((b) => { b.checked = false; }); updatePlaylistCount(); });
  $('add-show-tasks').addEventListener('click', () => go('tasks'));
  $('add-again').addEventListener('click', downloadAgain);
}

export async function showAdd() {
  $('add-url').focus();
  fillFolder();            // the default known so far, at once
  try {
    await loadOptions();   // the default folder may have changed meanwhile
  } catch (err) {
    showError(err);        // nothing of this view failed: the banner
  }
  fillFolder();
}

