// Error sentences: every error code of the web API (and of the daemon behind it) turned into
// one clear sentence, and where it is shown: the status line beside the control the user
// used, or the page's error banner when there is none. Each error is shown in one place only.

import { $ } from './dom.js';

// The parameter names of 5303 in words a user can act on.
const PARAM_WORDS = {
  url: 'the address',
  format: 'the quality',
  cid: 'the task',
  remove_way: 'how to remove',
  id: 'the subscription',
  max_download_count: 'the number of downloads at the same time',
  max_download_speed: 'the speed limit',
  max_task_count: 'the task limit',
  enable_auto_download: 'the automatic download setting',
  list_type: 'the list',
  location: 'the folder',
  max_task_count: 'the task limit',
  attachment: 'how to open the file',
};

// What the extractor's own error line says went wrong, in a sentence. The line is text from
// another program: it is only ever matched, shown as text, never as markup.
const LOOKUP_REASONS = [
  [/HTTP Error (404|410)\b/, (code) => `Nothing was found at this address: the page or file is not there (HTTP ${code}). Check the address.`],
  [/HTTP Error (5\d\d)\b/, (code) => `The site’s server failed (HTTP ${code}). It may work again later: try again in a while.`],
  [/HTTP Error (401|403)\b/, (code) => `The site refused access to this address (HTTP ${code}). It may need a login or be blocked in this region.`],
  [/Connection refused|Errno 111\b/, () => 'The site’s server could not be reached: it refused the connection. Check the address and that the server is running.'],
  [/timed out|time-?out/i, () => 'The site’s server could not be reached: it did not answer in time. Try again later.'],
  [/Name or service not known|Temporary failure in name resolution|No address associated|nodename nor servname|getaddrinfo|Failed to resolve|Errno -[235]\b/i,
    () => 'The site’s server could not be reached: its name was not found. Check the address for typing errors.'],
  [/Network is unreachable|No route to host|Errno 11[03]\b/, () => 'The site’s server could not be reached: there is no network route to it. Check the NAS’s network connection.'],
  [/Unsupported URL/i, () => 'This address is not supported: no video or playlist was found there.'],
];

// One sentence for a failed lookup of an address (check_url, get_format), from the extractor's
// own words; '' when they say nothing this page recognises.
export function lookupReason(detail) {
  const text = String(detail || '');
  for (const [pattern, sentence] of LOOKUP_REASONS) {
    const match = pattern.exec(text);
    if (match) return sentence(match[1]);
  }
  return '';
}

// A failed check: the reason recognised, or the general sentence with the extractor's own words.
function unsupported(detail) {
  const reason = lookupReason(detail);
  if (reason) return reason;
  const said = String(detail || '').replace(/^ERROR:\s*/, '').trim();
  return `This address is not supported: no video or playlist was found there.${said ? ` (The extractor said: ${said})` : ''}`;
}

function paramName(message) {
  const text = String(message || '').replace(/^Miss parameter\s+/i, '').trim();
  return PARAM_WORDS[text] ? `${PARAM_WORDS[text]} (“${text}”)` : `“${text || 'unknown'}”`;
}

// A change the server could not save (5401 "Save Fail"), by action: nothing was changed.
const NOT_SAVED = 'the NAS could not write the subscription list (its system folder may be full or read-only), so nothing was changed. Try again later.';
const SAVE_FAILED = {
  add_subscription: `The subscription could not be added: ${NOT_SAVED}`,
  set_subscription: `The subscription’s settings could not be saved: ${NOT_SAVED}`,
  remove_subscription: `The subscription could not be removed: ${NOT_SAVED}`,
  check_new_subscription: `The linked account could not be saved: ${NOT_SAVED}`,
};

// Sentences by code; a function receives the server's message and the action.
const SENTENCES = {
  5000: () => 'Your session has expired or is not valid. Sign in to the NAS again and reopen this page.',
  5301: (m, act) => `The page sent a request without an action (${act}). Reload the page and try again.`,
  3202: (m, act) => `The server does not know the action “${act}”. The page and the server may be of different versions; reload the page.`,
  5303: (m) => `A required value is missing or malformed: ${paramName(m)}.`,
  5401: (m, act) => {
    if (/Send_Explorer_Command/.test(m)) return 'The download service (fetchd) could not be reached. Try again in a moment.';
    if (/Get_IID_By_CGI/.test(m)) return 'Your NAS user account could not be found, so the download service cannot run for you.';
    if (/Is_Playlist/.test(m)) return 'The address could not be checked because of an internal error.';
    if (/File_Lock_Acquire/.test(m)) return 'The subscription list is busy (locked by another task). Try again in a moment.';
    if (/Subscriptionslist/.test(m)) return 'Your subscriptions could not be read.';
    if (/Set_New_Youtube_Channel_Subscription/.test(m)) return 'The channel was found but could not be kept for confirmation. Try again.';
    if (/VirPath_to_PhyPath/.test(m)) return 'The folder does not exist or is not a shared folder you can use.';
    if (/VD_Get_General_Option/.test(m)) return 'Your options could not be read.';
    if (/^Save Fail$/.test(m) && SAVE_FAILED[act]) return SAVE_FAILED[act];
    if (/save the task list/.test(m)) return 'The task list could not be saved (the NAS’s system folder may be full), so nothing was changed. Try again later.';
    if (act === 'list_playlist') return 'This address could not be listed as a playlist.';
    if (act === 'add_download' && !m) return 'The video’s details could not be read, so it was not added. The address may be unavailable.';
    if (/gave no answer about the address/.test(m))
      return 'The video’s details could not be read in time: the site gave no answer within 60 seconds, so it was not added. Try again later.';
    return `An internal step failed${m ? ` (${m.trim()})` : ''}. Try again.`;
  },
  5026: () => 'A volume of the NAS is read-only right now (the system is migrating), so nothing can be changed. Try again later.',
  5601: () => 'Checking the address took longer than 25 seconds and was given up. The site may be slow: try again.',
  5631: (m, act, reply) => unsupported(reply && reply.error_detail),
  5403: () => 'This file is not in a shared folder you can read, so it cannot be opened.',
  5404: (m) => (/no longer/.test(m)
    ? 'The file is no longer there: it was moved or deleted since it was downloaded.'
    : 'This download is no longer in the list of finished tasks.'),
  5416: () => 'The part of the file the player asked for is past its end. Reload the page and try again.',
  5302: (m) => (/channel_url/.test(m)
    ? 'Enter the address of a YouTube channel.'
    : 'This YouTube channel could not be found. Check the address (for example https://www.youtube.com/channel/UC…).'),
  5005: (m, act) => {
    if (act === 'add_subscription') return 'No linked account or channel is waiting for confirmation (it may have been confirmed already).';
    if (act === 'set_subscription') return 'This subscription no longer exists. The list has been reloaded.';
    return 'Your subscriptions could not be read.';
  },
  5044: () => 'This account or channel is already subscribed.',
  5008: () => 'This address is already in the task list.',
  5017: () => 'The task list is full. Remove finished or failed tasks, raise the task limit in Options, or let finished tasks be dropped.',
  5043: () => 'There is not enough free space or quota left for this download.',
  5402: () => 'The download service ran out of memory.',
  5042: (m) => `The videos of this subscription could not be listed${m ? ` (${m})` : ''}. Try again later.`,
  5501: (m) => {
    const match = /account '(.*)' is invalid/.exec(m || '');
    const who = match ? `“${match[1]}”` : 'of a subscription';
    return `The linked account ${who} is no longer valid, so its subscription was removed. Link the account again to follow it.`;
  },
  5502: (m) => {
    const match = /account '(.*)' must be linked again/.exec(m || '');
    const who = match ? `“${match[1]}”` : 'of this subscription';
    return `The linked account ${who} must be linked again: it was linked without a permission this version needs. `
      + 'Use “Link a Twitch account” or “Link a YouTube account” above and sign in with the same account; the subscription and its settings are kept.';
  },
  5503: (m) => {
    const match = /The (\w+) client id or secret/.exec(m || '');
    const service = match ? match[1] : 'online service';
    return `The ${service} client id or secret set in this installation’s settings was refused (a configuration error). `
      + 'The subscription is kept; ask the administrator to correct the settings.';
  },
  5504: () => 'The YouTube quota of this installation is used up for today, and the channel could not be listed without it either. Try again tomorrow.',
  network: () => 'The NAS could not be reached. Check the connection and try again.',
  timeout: () => 'The server did not answer in time. Try again.',
  http: (m) => `The web server refused the request (HTTP ${m}).`,
  empty: () => 'The download service closed the connection without an answer. Try again.',
  garbled: () => 'The server sent an answer the page cannot read.',
  nosession: () => 'This page was opened without a session. Open it from the NAS with its address ending in “?sid=…”.',
};

// One sentence for an error; `overrides` maps codes to sentences for the caller's context.
export function describe(err, overrides = {}) {
  if (!err || err.code === undefined) return `Something went wrong: ${err && err.message ? err.message : err}`;
  const code = err.code;
  if (overrides[code]) return overrides[code];
  const sentence = SENTENCES[code];
  if (sentence) return sentence(err.serverMessage, err.act, err.reply);
  if (typeof code === 'number' && err.act === 'set_general_option') {
    return `The options could not be saved: the NAS could not write them (system error ${code}). Try again in a moment.`;
  }
  return `The request failed (error ${code}${err.serverMessage ? `: ${err.serverMessage}` : ''}).`;
}

const listeners = new Set();

// Calls fn(err) for every error shown; used to stop polling once the session is gone.
export function onError(fn) {
  listeners.add(fn);
}

// Shows the error in the banner and returns its sentence.
export function showError(err, overrides) {
  const sentence = typeof err === 'string' ? err : describe(err, overrides);
  const code = typeof err === 'object' && err && typeof err.code === 'number' ? ` (error ${err.code})` : '';
  $('error-text').textContent = sentence + code;
  $('error-banner').hidden = false;
  if (typeof err === 'object') listeners.forEach((fn) => fn(err));
  return sentence;
}

// Shows the error in the status line `el` (beside the control that failed) instead of the
// banner, so that it appears once; returns its sentence.
export function showErrorIn(el, err, overrides) {
  const sentence = typeof err === 'string' ? err : describe(err, overrides);
  clearError();
  el.textContent = sentence;
  el.classList.add('error-text');
  if (typeof err === 'object') listeners.forEach((fn) => fn(err));
  return sentence;
}

// A status line's outcome that is no error.
export function showStatusIn(el, text) {
  el.classList.remove('error-text');
  if (el.textContent !== text) el.textContent = text;
}

export function clearError() {
  $('error-banner').hidden = true;
  $('error-text').textContent = '';
}

export function initBanner() {
  $('error-close').addEventListener('click', clearError);
}
