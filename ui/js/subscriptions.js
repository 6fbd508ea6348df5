// The Subscriptions view: followed channels and linked accounts (list, add, confirm, change,
// remove) and the videos of one subscription with their task state and a download button.

import { call } from './api.js';
import { $, h, show, setText, safeHttpUrl, setThumb } from './dom.js';
import { showError, showErrorIn, showStatusIn, clearError } from './errors.js';
import {
  BEST, DEFAULT_FOLDER, FALLBACK_CHOICES, qualityChoices, fillQualitySelect, getDefaultFolder, loadOptions, rememberFolder,
} from './shared.js';
import { date, duration, stateName, savedWhere } from './format.js';

const TYPE_NAMES = { youtube: 'YouTube account', twitch: 'Twitch account', 'youtube-channel': 'YouTube channel' };
const VIDEOS_PER_PAGE = 50;

let choices = FALLBACK_CHOICES;
let subscriptions = [];
let videos = { sub: null, page: 1 };
let popupWatch = null;

function typeName(type) {
  return TYPE_NAMES[type] || String(type || 'Unknown');
}

function setWait(text) {
  setText($('sub-wait-text'), text || '');
  show($('sub-wait'), Boolean(text));
}

// The screen's status line: an outcome, or an error (shown there only, not in the banner too).
function status(text) {
  showStatusIn($('sub-status'), text);
}

function statusError(err) {
  showErrorIn($('sub-status'), err);
}

// The settings of a subscription: quality, folder, a folder per channel, automatic download.
function settingsFields(prefix, values) {
  const format = h('select', { id: `${prefix}-format`, testid: 'sub-format' });
  fillQualitySelect(format, choices, values.format || BEST);
  const location = h('input', {
    id: `${prefix}-location`, testid: 'sub-location', type: 'text', list: 'folder-list',
    autocomplete: 'off', spellcheck: 'false', placeholder: getDefaultFolder() || DEFAULT_FOLDER,
  });
  location.value = String(values.location || '');
  const byChannel = h('input', { id: `${prefix}-by-channel`, type: 'checkbox', testid: 'sub-by-channel', checked: Boolean(values.location_by_channel) });
  const auto = h('input', { id: `${prefix}-auto`, type: 'checkbox', testid: 'sub-auto-download', checked: Boolean(values.enable_auto_download) });
  const el = h('div', { class: 'sub-fields' },
    h('div', { class: 'field' }, h('label', { class: 'label', for: format.id, text: 'Quality' }), format),
    h('div', { class: 'field' }, h('label', { class: 'label', for: location.id, text: 'Folder' }), location),
    h('div', { class: 'field checks' },
      h('label', { class: 'check' }, auto, ' Download new videos automatically'),
      h('label', { class: 'check' }, byChannel, ' A folder for each channel')));
  const read = () => ({
    format: format.value,
    location: location.value.trim(),
    location_by_channel: byChannel.checked,
    enable_auto_download: auto.checked,
  });
  return { el, read };
}

function renderList() {
  const list = $('sub-list');
  list.replaceChildren(...subscriptions.map((sub) => {
    const id = Number(sub.id);
    const fields = settingsFields(`sub-${id}`, sub);
    const rowStatus = h('span', { class: 'muted', role: 'status', testid: 'sub-row-status' });
    const save = h('button', { type: 'button', testid: 'sub-save', text: 'Save' });
    const remove = h('button', { type: 'button', class: 'danger', testid: 'sub-remove', text: 'Remove' });
    const showVideos = h('button', { type: 'button', testid: 'sub-videos', text: 'Videos' });
    save.addEventListener('click', () => saveSubscription(sub, fields.read(), save, rowStatus));
    remove.addEventListener('click', () => removeSubscription(sub, remove));
    showVideos.addEventListener('click', () => openVideos(sub));
    if (sub.location) rememberFolder(String(sub.location));
    return h('li', { class: 'sub', testid: 'sub-row', 'data-id': id },
      h('p', { class: 'sub-head' }, h('strong', { text: String(sub.account || '') }), ' ', h('span', { class: 'tag', text: typeName(sub.account_type || sub.type) })),
      fields.el,
      h('div', { class: 'actions' }, save, showVideos, remove, rowStatus));
  }));
  show($('sub-empty'), subscriptions.length === 0);
}

// A consent address without a client id cannot work: say so next to the links.
function setLinks(reply) {
  const notes = [];
  for (const [id, key, name] of [['sub-link-youtube', 'youtube_login_url', 'YouTube'], ['sub-link-twitch', 'twitch_login_url', 'Twitch']]) {
    const link = $(id);
    const href = safeHttpUrl(reply[key]);
    link.href = href || '#';
    let configured = Boolean(href);
    try {
      configured = configured && Boolean(new URL(href).searchParams.get('client_id'));
    } catch { configured = false; }
    link.classList.toggle('unconfigured', !configured);
    if (!configured) notes.push(name);
  }
  setText($('sub-link-note'), notes.length
    ? `No client id is set for ${notes.join(' and ')} in this installation’s settings, so linking will be refused by the provider.`
    : '');
}

async function loadList() {
  try {
    const reply = await call('list_subscription');
    subscriptions = Array.isArray(reply.subscription) ? reply.subscription : [];
    setLinks(reply);
    renderList();
  } catch (err) {
    showError(err);
  }
}

function hideConfirm() {
  show($('sub-confirm'), false);
  $('sub-confirm-fields').replaceChildren();
}

let confirmFields = null;

function showConfirm(account, type) {
  setText($('sub-confirm-account'), account);
  setText($('sub-confirm-type'), typeName(type));
  confirmFields = settingsFields('sub-new', { format: BEST, location: getDefaultFolder(), enable_auto_download: true });
  $('sub-confirm-fields').replaceChildren(confirmFields.el);
  show($('sub-confirm'));
}

// Asks whether a linked account or looked-up channel waits for confirmation.
async function checkPending(userAsked) {
  try {
    const reply = await call('check_new_subscription');
    if (reply.relinked === true) {
      hideConfirm();
      status(`The link of ${typeName(reply.account_type)} “${String(reply.account || '')}” was renewed; its subscription and settings are kept.`);
      await loadList();
      return false;
    }
    if (reply.login === true) {
      showConfirm(String(reply.account || ''), String(reply.account_type || ''));
      status('Confirm the new subscription below.');
      $('sub-confirm-add').focus();
      return true;
    }
    hideConfirm();
    if (userAsked) status('No linked account or channel is waiting for confirmation.');
  } catch (err) {
    hideConfirm();
    statusError(err);
  }
  return false;
}

async function addChannel(event) {
  event.preventDefault();
  clearError();
  const url = $('sub-add-channel-url').value.trim();
  if (!url) {
    statusError('Enter the address of a YouTube channel.');
    $('sub-add-channel-url').focus();
    return;
  }
  const button = $('sub-add-channel');
  button.disabled = true;
  setWait('Looking the channel up…');
  status('');
  try {
    await call('add_youtube_channel', { channel_url: url });
    await checkPending(true);
  } catch (err) {
    statusError(err);
  } finally {
    setWait('');
    button.disabled = false;
  }
}

async function confirmAdd(event) {
  event.preventDefault();
  if (!confirmFields) return;
  clearError();
  const values = confirmFields.read();
  const account = $('sub-confirm-account').textContent;
  const button = $('sub-confirm-add');
  button.disabled = true;
  try {
    await call('add_subscription', values);
    hideConfirm();
    status(`Subscribed to ${account}.`);
    $('sub-add-channel-url').value = '';
    await loadList();
  } catch (err) {
    statusError(err);
    if (err.code === 5005 || err.code === 5044) hideConfirm();
  } finally {
    button.disabled = false;
  }
}

async function saveSubscription(sub, values, button, rowStatus) {
  clearError();
  button.disabled = true;
  showStatusIn(rowStatus, 'Saving…');
  try {
    await call('set_subscription', { id: sub.id, ...values });
    showStatusIn(rowStatus, 'Saved');
    if (values.location) rememberFolder(values.location);
    Object.assign(sub, values);
  } catch (err) {
    showErrorIn(rowStatus, err);
    if (err.code === 5005) loadList();
  } finally {
    button.disabled = false;
  }
}

async function removeSubscription(sub, button) {
  clearError();
  button.disabled = true;
  try {
    await call('remove_subscription', { id: sub.id });
    status(`${sub.account} is no longer followed.`);
    if (videos.sub && videos.sub.id === sub.id) closeVideos();
  } catch (err) {
    statusError(err);
  } finally {
    button.disabled = false;
    loadList();
  }
}

// Opens the provider's consent page in a small window and looks for the result when it closes.
function openConsent(event) {
  const link = event.currentTarget;
  if (!link.href || link.getAttribute('href') === '#') {
    event.preventDefault();
    statusError('The consent address is not known yet. Wait until the subscriptions are listed.');
    return;
  }
  event.preventDefault();
  const popup = window.open(link.href, 'morvane-consent', 'popup,width=560,height=720');
  if (!popup) {
    statusError('The browser blocked the window of the provider. Allow pop-ups for this page, or open the link in a new tab and then press “Check for a linked account”.');
    return;
  }
  status('Approve the access in the window that opened; this page checks for the account when it closes.');
  clearInterval(popupWatch);
  popupWatch = setInterval(() => {
    if (popup.closed) {
      clearInterval(popupWatch);
      popupWatch = null;
      checkPending(true);
    }
  }, 1000);
}

function videoRow(video, sub) {
  const state = Number(video.state);
  const url = String(video.url || '');
  const title = String(video.title || url || 'Untitled video');
  const download = h('button', { type: 'button', testid: 'sub-video-download', text: state >= 0 ? 'In the task list' : 'Download' });
  download.disabled = state >= 0 || !url;
  download.setAttribute('aria-label', `Download ${title}`);
  download.addEventListener('click', () => downloadVideo(video, sub, download));
  const meta = [date(video.published), duration(video.duration)].filter(Boolean).join(' · ');
  const where = savedWhere(video);
  const thumb = h('div', { class: 'thumb', 'aria-hidden': 'true' });
  setThumb(thumb, video.thumbnail);
  return h('li', { class: 'video', testid: 'sub-video-row', 'data-url': url, 'data-state': state },
    thumb,
    h('div', { class: 'task-main' },
      h('p', { class: 'task-title', text: title, title: url }),
      h('p', { class: 'task-meta', text: meta }),
      where ? h('p', { class: 'task-where', text: where }) : ''),
    h('p', { class: `state state-${state}`, text: state >= 0 ? stateName(state) : 'Not downloaded' }),
    h('div', { class: 'task-actions' }, download));
}

// The videos of the subscription shown, or the note that it has none.
function renderVideos(items, sub) {
  $('sub-video-list').replaceChildren(...items.map((v) => videoRow(v, sub)));
  show($('sub-videos-empty'), items.length === 0);
}

async function loadVideos() {
  const { sub, page } = videos;
  if (!sub) return;
  setText($('sub-videos-page'), `Page ${page}`);
  $('sub-videos-prev').disabled = true;
  $('sub-videos-next').disabled = true;
  show($('sub-videos-wait'));
  show($('sub-videos-empty'), false);
  $('sub-video-list').replaceChildren();
  try {
    const reply = await call('list_video_by_subscription', { id: sub.id, page });
    if (videos.sub !== sub || videos.page !== page) return;
    const items = Array.isArray(reply.video_list) ? reply.video_list : [];
    renderVideos(items, sub);
    $('sub-videos-next').disabled = items.length < VIDEOS_PER_PAGE;
  } catch (err) {
    if (videos.sub !== sub) return;
    showError(err);
    renderVideos(err.reply && Array.isArray(err.reply.video_list) ? err.reply.video_list : [], sub);
    if (err.code === 5501) loadList();
  } finally {
    if (videos.sub === sub) {
      show($('sub-videos-wait'), false);
      $('sub-videos-prev').disabled = page <= 1;
    }
  }
}

function openVideos(sub) {
  videos = { sub, page: 1 };
  setText($('sub-videos-heading'), `Videos of ${sub.account}`);
  show($('sub-videos'));
  $('sub-videos').scrollIntoView({ block: 'start', behavior: 'smooth' });
  loadVideos();
}

function closeVideos() {
  videos = { sub: null, page: 1 };
  show($('sub-videos'), false);
  $('sub-video-list').replaceChildren();
}

async function downloadVideo(video, sub, button) {
  clearError();
  button.disabled = true;
  setText(button, 'Adding…');
  const params = { url: video.url, format: video.format || sub.format || BEST };
  if (video.location) params.location = video.location;
  try {
    await call('add_download', params);
    setText(button, 'Added');
  } catch (err) {
    showError(err);
    setText(button, 'Download');
    button.disabled = false;
    return;
  }
  loadVideos();
}

export function initSubscriptions() {
  $('sub-channel-form').addEventListener('submit', addChannel);
  $('sub-confirm').addEventListener('submit', confirmAdd);
  $('sub-check-pending').addEventListener('click', () => { clearError(); checkPending(true); });
  $('sub-link-youtube').addEventListener('click', openConsent);
  $('sub-link-twitch').addEventListener('click', openConsent);
  $('sub-videos-close').addEventListener('click', closeVideos);
  $('sub-videos-prev').addEventListener('click', () => { if (videos.page > 1) { videos.page--; loadVideos(); } });
  $('sub-videos-next').addEventListener('click', () => { videos.page++; loadVideos(); });
  window.addEventListener('focus', () => { if (popupWatch) checkPending(false); });
}

export async function showSubscriptions() {
  try {
    choices = await qualityChoices();
  } catch (err) {
    showError(err);
  }
  if (!getDefaultFolder()) {
    try {
      await loadOptions();
    } catch (err) {
      showError(err);
    }
  }
  await loadList();
  await checkPending(false);
}

