// State several views share: the quality choices (asked once), the user's default folder,
// and the folder suggestions offered in every folder field.

import { call } from './api.js';
import { $, h } from './dom.js';

// The server's own pick of the best quality, and the only choice offered when the list of
// quality choices cannot be read.
export const BEST = 'morvane__best';
export const FALLBACK_CHOICES = [{ format: BEST, dimension: 'Best' }];

// Where downloads go when the user has set no folder of their own.
export const DEFAULT_FOLDER = '/Download';

let preferFormats = null;

// [{format, dimension}] of get_prefer_format; asked once per page.
export async function qualityChoices() {
  if (!preferFormats) {
    preferFormats = call('get_prefer_format').then((r) => (Array.isArray(r.formats) ? r.formats : []));
    preferFormats.catch(() => { preferFormats = null; });
  }
  return preferFormats;
}

// Fills a select with the quality choices and selects `current` (added when unknown).
// With `grouped`, the choices sit in a labelled group so that exact formats can follow.
export function fillQualitySelect(select, choices, current, grouped = false) {
  const options = choices.map((c) => h('option', { value: String(c.format), text: String(c.dimension) }));
  if (current && !choices.some((c) => c.format === current)) {
    options.push(h('option', { value: current, text: `${current} (custom)` }));
  }
  select.replaceChildren(...(grouped ? [h('optgroup', { label: 'Quality choices' }, options)] : options));
  select.value = current || (choices[0] ? choices[0].format : '');
}

const folders = new Set();
let defaultFolder = '';

export function rememberFolder(path) {
  if (typeof path !== 'string' || !path.startsWith('/') || folders.has(path)) return;
  folders.add(path);
  $('folder-list').replaceChildren(...[...folders].sort().map((f) => h('option', { value: f })));
}

export function setDefaultFolder(path) {
  defaultFolder = typeof path === 'string' ? path : '';
  rememberFolder(defaultFolder);
}

export function getDefaultFolder() {
  return defaultFolder;
}

// Reads the options (get_general_option); keeps the default folder. Throws ApiError.
export async function loadOptions() {
  const options = await call('get_general_option');
  setDefaultFolder(options.location);
  return options;
}

rememberFolder(DEFAULT_FOLDER);
