// Human-readable texts for what the server reports: sizes and speeds in binary units,
// durations, dates, task states and format descriptions.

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

export function date(epochSeconds) {
  const s = Number(epochSeconds);
  if (!Number.isFinite(s) || s <= 0) return '';
  return new Date(s * 1000).toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' });
}

const STATE_NAMES = ['Queued', 'Downloading', 'Stopped', 'Finished', 'Failed'];

export function stateName(state) {
  return STATE_NAMES[state] ?? 'Unknown';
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
