// Human-readable texts for what the server reports: sizes and speeds in binary units,
// durations, time left, dates, task states, addresses, site names and format descriptions.

const UNITS = ['B', 'KiB', 'MiB', 'GiB', 'TiB'];

export function bytes(n) {
  const value = Number(n);
  if (!Number.isFinite(value) || value <= 0) return '';
  let unit = 0;
  let scaled = value;
  while (scaled >= 1024 && unit < UNITS.length - 1) {
    scaled /= 1024;
    unit++;
  }
  // One decimal below 10 ("4.6 MiB"), none above ("312 KiB"); "10.0" is written "10".
  const text = unit > 0 && scaled < 9.95 ? scaled.toFixed(1) : String(Math.round(scaled));
  return `${text} ${UNITS[unit]}`;
}

export function speed(n) {
  const text = bytes(n);
  return text ? `${text}/s` : '';
}

export function duration(seconds) {
  const s = Math.floor(Number(seconds));
  if (!Number.isFinite(s) || s <= 0) return '';
  const hours = Math.floor(s / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  const rest = String(s % 60).padStart(2, '0');
  return hours > 0 ? `${hours}:${String(minutes).padStart(2, '0')}:${rest}` : `${minutes}:${rest}`;
}

// Time left of a download from its size, progress (per cent) and speed (bytes per second):
// "about 40 s left", "about 3 min left", "about 1 h 20 min left"; '' when it cannot be told.
export function timeLeft(size, progress, bytesPerSecond) {
  const total = Number(size);
  const done = Number(progress);
  const rate = Number(bytesPerSecond);
  if (!(total > 0) || !(rate > 0) || !Number.isFinite(done) || done < 0 || done >= 100) return '';
  const seconds = Math.ceil((total * (100 - done)) / 100 / rate);
  if (seconds < 60) return `about ${Math.max(1, Math.round(seconds / 5) * 5 || seconds)} s left`;
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return `about ${minutes} min left`;
  const hours = Math.floor(minutes / 60);
  return `about ${hours} h${minutes % 60 ? ` ${minutes % 60} min` : ''} left`;
}

// An address as a user reads it: without the part the extractor appends to a playlist entry's
// address for its own use ("#__youtubedl_smuggle=...").
export function shownAddress(address) {
  return String(address ?? '').replace(/#__youtubedl_smuggle=.*$/, '');
}

// The host of an address without "www.", or ''.
export function hostOf(address) {
  try {
    return new URL(String(address)).hostname.replace(/^www\./, '');
  } catch {
    return '';
  }
}

// Sites by the extractor's internal name (its part before any ":"), as their users know them.
const SITE_NAMES = {
  youtube: 'YouTube', twitch: 'Twitch', vimeo: 'Vimeo', dailymotion: 'Dailymotion', soundcloud: 'SoundCloud',
  bandcamp: 'Bandcamp', bilibili: 'Bilibili', niconico: 'Niconico', youku: 'Youku', tudou: 'Tudou',
  twitter: 'X (Twitter)', facebook: 'Facebook', instagram: 'Instagram', tiktok: 'TikTok', reddit: 'Reddit',
  arte: 'Arte', bbc: 'BBC', cnn: 'CNN', ted: 'TED', mixcloud: 'Mixcloud', rumble: 'Rumble', kick: 'Kick',
  peertube: 'PeerTube', odysee: 'Odysee', lbry: 'LBRY', archiveorg: 'Internet Archive', vk: 'VK',
};

// The extractors that read any web page rather than one site's.
const ANY_PAGE = new Set(['generic', 'html5']);

// The site a task or address comes from: the extractor's name made the site's own, and for the
// extractors that read any web page ("generic") the address's host.
export function siteName(provider, address) {
  const key = String(provider || '').split(':')[0].trim().toLowerCase();
  if (!key) return '';
  if (ANY_PAGE.has(key)) return hostOf(address);
  if (SITE_NAMES[key]) return SITE_NAMES[key];
  return key.charAt(0).toUpperCase() + key.slice(1);
}

export function date(epochSeconds) {
  const s = Number(epochSeconds);
  if (!Number.isFinite(s) || s <= 0) return '';
  return new Date(s * 1000).toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' });
}

const STATE_NAMES = ['Queued', 'Downloading', 'Stopped', 'Finished', 'Failed'];

export function stateName(state) {
  return STATE_NAMES[state] ?? 'Unknown';
}

// A task's state in words for its row: a stopped task says how far it got.
export function stateText(state, progress) {
  const p = percent(progress);
  return Number(state) === 2 ? `Stopped at ${p} %` : stateName(Number(state));
}

// The daemon writes a task's format as "ID - DESCRIPTION"; an unknown one as " - ".
export function taskFormat(text) {
  const clean = String(text ?? '').trim();
  if (!clean || clean === '-') return '';
  return clean.startsWith('- ') ? clean.slice(2) : clean;
}

// Where a finished task's file went, or that it has gone since; '' for any other task.
export function savedWhere(item) {
  if (Number(item.state) !== 3 || !item.video_path) return '';
  return item.video_exist === false ? `The file ${item.video_path} is no longer there.` : `Saved as ${item.video_path}`;
}

export function plural(n, one, many = `${one}s`) {
  return `${n} ${n === 1 ? one : many}`;
}

// A progress figure as a whole-range percentage: 0 for anything that is not a number.
export function percent(progress) {
  return Math.max(0, Math.min(100, Number(progress) || 0));
}

// The name of a task's file: the last part of its path in the share, else its title.
export function fileName(item) {
  return String(item.video_path || '').split('/').pop() || String(item.title || '');
}
