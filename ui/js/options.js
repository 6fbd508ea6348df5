// The Options view: concurrent downloads, speed limit, default folder, task limit and
// dropping finished tasks (get_general_option to read, set_general_option to save).

import { call } from './api.js';
import { $, setText } from './dom.js';
import { showErrorIn, showStatusIn, clearError } from './errors.js';
import { DEFAULT_FOLDER, loadOptions, setDefaultFolder } from './shared.js';
import { plural } from './format.js';

// The speed limit is kept in bytes per second (negative: none); the page shows KiB/s.
function speedToField(bytesPerSecond) {
  const n = Number(bytesPerSecond);
  if (!Number.isFinite(n) || n < 0) return '';
  const kib = n / 1024;
  return Number.isInteger(kib) ? String(kib) : kib.toFixed(2);
}

function fill(options) {
  $('opt-max-download').value = String(options.max_download_count ?? '');
  $('opt-speed').value = speedToField(options.max_download_speed);
  $('opt-location').value = String(options.location ?? '');
  $('opt-task-limit').value = String(options.max_task_count ?? '');
  $('opt-clear-finished').checked = Number(options.clear_finished_task) !== 0;
  setText($('opt-location-note'), options.location
    ? 'New downloads go here unless you choose another folder.'
    : 'Your default folder is not set or you cannot write to it: choose a shared folder you can write to.');
  setText($('opt-count'), `${plural(Number(options.count) || 0, 'task is', 'tasks are')} in the list now.`);
}

// Set once the user changes a field, so a slow answer never overwrites what they typed.
let edited = false;

async function load() {
  edited = false;
  try {
    const options = await loadOptions();
    if (!edited) fill(options);
  } catch (err) {
    showErrorIn($('opt-status'), err);
  }
}

// What a refused save means, by the error the server gives (its error number of the save).
function saveRefusal(folder) {
  const share = folder.split('/')[1] || '';
  return {
    2: `The folder ${folder} is not a shared folder you can write to: there is no shared folder “${share}”.`,
    22: `The folder ${folder} is not a shared folder you can write to: write it as /Share or /Share/Folder, without empty, “.” or “..” parts.`,
    34: `The folder ${folder} is not a shared folder you can write to: its name is too long.`,
    1: 'The options could not be saved: the options file is busy or could not be written. Try again in a moment.',
    13: 'The options could not be saved: the NAS refused to write them (no permission). Ask the administrator.',
    28: 'The options could not be saved: the NAS’s system folder is full. Free some space and try again.',
    30: 'The options could not be saved: the NAS’s system folder is read-only right now. Try again later.',
  };
}

// A whole number within limits, or an error sentence.
function wholeNumber(id, name, min, max) {
  const text = $(id).value.trim();
  const n = Number(text);
  if (!text || !Number.isInteger(n) || n < min || n > max) {
    return { error: `${name} must be a whole number from ${min} to ${max}.` };
  }
  return { value: n };
}

async function save(event) {
  event.preventDefault();
  clearError();
  const status = $('opt-status');
  // Says what is wrong and puts the cursor into the field to mend.
  const fail = (id, message) => {
    showErrorIn(status, message);
    $(id).focus();
  };
  const count = wholeNumber('opt-max-download', 'Downloads at the same time', 1, 10);
  const limit = wholeNumber('opt-task-limit', 'The task limit', 1, 10000);
  let speedValue = -1;
  const speedText = $('opt-speed').value.trim();
  if (speedText) {
    const kib = Number(speedText);
    if (!Number.isFinite(kib) || kib <= 0 || kib * 1024 > 2147483647) {
      fail('opt-speed', 'The speed limit must be a positive number of KiB/s, or empty for no limit.');
      return;
    }
    speedValue = Math.round(kib * 1024);
  }
  for (const [check, id] of [[count, 'opt-max-download'], [limit, 'opt-task-limit']]) {
    if (check.error) {
      fail(id, check.error);
      return;
    }
  }
  const location = $('opt-location').value.trim();
  if (location && !location.startsWith('/')) {
    fail('opt-location', `The default folder must start with “/”, for example ${DEFAULT_FOLDER}.`);
    return;
  }
  const button = $('opt-save');
  button.disabled = true;
  showStatusIn(status, 'Saving…');
  try {
    await call('set_general_option', {
      max_download_count: count.value,
      max_download_speed: speedValue,
      location: location || DEFAULT_FOLDER,
      max_task_count: limit.value,
      clear_finished_task: $('opt-clear-finished').checked ? 1 : 0,
    });
    setDefaultFolder(location || DEFAULT_FOLDER);
    fill(await loadOptions());
    showStatusIn(status, 'Saved');
  } catch (err) {
    showErrorIn(status, err, saveRefusal(location || DEFAULT_FOLDER));
    if ([2, 22, 34].includes(err.code)) $('opt-location').focus();
  } finally {
    button.disabled = false;
  }
}

export function initOptions() {
  $('options-form').addEventListener('submit', save);
  $('options-form').addEventListener('input', () => { edited = true; });
}

export function showOptions() {
  showStatusIn($('opt-status'), '');
  load();
}
