// The Add view: check an address (check_url), offer qualities (get_prefer_format, get_format),
// list a playlist's entries (list_playlist) and add the video or the ticked entries.

import { call } from './api.js';
import { $, h, show } from './dom.js';
import { showError, clearError } from './errors.js';
import {
  BEST, FALLBACK_CHOICES, qualityChoices, fillQualitySelect, getDefaultFolder, loadOptions, rememberFolder,
} from './shared.js';
import { plural } from './format.js';

let checked = null;      // {url, playlist} of the last successful check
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
  $('add-status').textContent = text;
  show($('add-show-tasks'), showTasksLink);
}

function reset() {
  generation++;
  checked = null;
  stopWait();
  show($('add-form'), false);
  show($('add-playlist'), false);
  $('playlist-items').replaceChildren();
  $('add-kind').textContent = '';
  $('add-format-note').textContent = '';
}

function entryBoxes() {
  return [...$('playlist-items').querySelectorAll('input[type=checkbox]')];
}

function updatePlaylistCount() {
  const boxes = entryBoxes();
  const ticked = boxes.filter((b) => b.checked).length;
  $('playlist-count').textContent = boxes.length ? `${ticked} of ${boxes.length} ticked` : '';
}

function renderPlaylist(items) {
  const list = $('playlist-items');
  list.replaceChildren(...items.map((item, i) => {
    const id = `playlist-entry-${i}`;
    const title = String(item.title || item.url || '');
    return h('li', {},
      h('input', { type: 'checkbox', id, testid: 'playlist-item', 'data-url': String(item.url || ''), checked: Number(item.check) === 1 }),
      h('label', { for: id },
        h('span', { class: 'entry-index', text: `${item.index ?? i + 1}.` }),
        h('span', { class: 'entry-title', text: title }),
        h('span', { class: 'entry-url', text: String(item.url || '').replace(/#__youtubedl_smuggle=.*$/, '') })));
  }));
  if (!items.length) list.append(h('li', { class: 'muted', text: 'The playlist has no videos that could be listed.' }));
  updatePlaylistCount();
}

async function loadFormats(url, playlist, mine) {
  const select = $('add-format');
  const note = $('add-format-note');
  try {
    fillQualitySelect(select, await qualityChoices(), BEST, !playlist);
  } catch (err) {
    showError(err);
    fillQualitySelect(select, FALLBACK_CHOICES, BEST);
  }
  if (mine !== generation) return;
  if (playlist) {
    note.textContent = 'Each video gets the chosen quality, or the nearest one it offers.';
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
    note.textContent = reply.formats && reply.formats.length > 1
      ? `Quality choices first, then the ${plural(formats.length, 'exact format')} of this video.`
      : 'This video’s exact formats could not be read; the quality choices still apply.';
  } catch (err) {
    if (mine !== generation) return;
    note.textContent = 'The exact formats could not be read; the quality choices still apply.';
    showError(err);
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
    renderPlaylist([]);
    showError(err);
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
    showError('Enter the address of a video or playlist first.');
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
    const sentence = showError(err);
    setStatus(err.code === 5601 ? 'Timed out: the address was not checked in time.' : sentence);
    return;
  } finally {
    button.disabled = false;
    if (mine === generation) stopWait();
  }
  if (mine !== generation) return;
  checked = { url, playlist: reply.playlist === true };
  $('add-kind').textContent = checked.playlist ? 'Playlist' : 'Single video';
  $('add-submit').textContent = checked.playlist ? 'Add the ticked videos' : 'Add download';
  fillFolder();
  show($('add-form'));
  show($('add-playlist'), checked.playlist);
  const jobs = [loadFormats(url, checked.playlist, mine)];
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
    const urls = entryBoxes().filter((b) => b.checked).map((b) => b.dataset.url).filter(Boolean);
    if (!urls.length) {
      setStatus(showError('Tick at least one video of the playlist.'));
      return;
    }
    const withComma = urls.find((u) => u.includes(','));
    if (withComma) {
      setStatus(showError(`This address contains a comma and cannot be added as part of a list: ${withComma}`));
      return;
    }
    act = 'add_playlist';
    params.url = urls.join(',');
    count = urls.length;
  }
  button.disabled = true;
  setStatus(checked.playlist ? 'Adding…' : 'Adding… (the server reads the video’s details first)');
  try {
    const reply = await call(act, params);
    if (location) rememberFolder(location);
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
    setStatus(showError(err));
  } finally {
    button.disabled = false;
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
}

export async function showAdd() {
  $('add-url').focus();
  fillFolder();            // the default known so far, at once
  try {
    await loadOptions();   // the default folder may have changed meanwhile
  } catch (err) {
    showError(err);
  }
  fillFolder();
}

