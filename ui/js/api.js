// Web API client: one request per action to /cgi-bin/fetchweb with the session id the page
// was opened with; replies are one line of JSON, and a failed one becomes an ApiError.

const ENDPOINT = '/cgi-bin/fetchweb';
const LONG_QUERY = 1500;          // longer inputs go in a POST body
const TIMEOUT_MS = 120000;        // the server's own lookups give up after 25 s; daemon waits can be longer

export const sid = new URLSearchParams(location.search).get('sid') || '';

export class ApiError extends Error {
  // code: the API's error code, or 'network', 'http', 'empty', 'garbled', 'timeout', 'nosession'
  constructor(code, message, act, reply = null) {
    super(`${act}: ${code}${message ? ` ${message}` : ''}`);
    this.code = code;
    this.serverMessage = message || '';
    this.act = act;
    this.reply = reply;
  }
}

// Turns the reply text into an object. A reply cut short by a lost daemon connection ends
// with the server's own failure object: that one is taken.
function parseReply(text, act) {
  const trimmed = text.trim();
  if (!trimmed) throw new ApiError('empty', '', act);
  try {
    return JSON.parse(trimmed);
  } catch {
    const tail = trimmed.lastIndexOf('{ "success": false');
    if (tail > 0) {
      try {
        return JSON.parse(trimmed.slice(tail));
      } catch { /* fall through */ }
    }
    throw new ApiError('garbled', trimmed.slice(0, 120), act);
  }
}

function encode(params) {
  const out = new URLSearchParams();
  for (const [key, value] of Object.entries(params)) {
    if (value === undefined || value === null) continue;
    out.append(key, typeof value === 'boolean' ? (value ? 'true' : 'false') : String(value));
  }
  return out;
}

// call('list_download', {list_type: 0, start: 0, limit: 20}) -> the reply object.
export async function call(act, params = {}) {
  if (!sid) throw new ApiError('nosession', '', act);
  const body = encode({ act, ...params });
  const base = `${ENDPOINT}?sid=${encodeURIComponent(sid)}`;
  const long = body.toString().length > LONG_QUERY;
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), TIMEOUT_MS);
  let response;
  let text;
  try {
    response = await fetch(long ? base : `${base}&${body}`, {
      method: long ? 'POST' : 'GET',
      headers: long ? { 'Content-Type': 'application/x-www-form-urlencoded' } : {},
      body: long ? body : undefined,
      cache: 'no-store',
      credentials: 'same-origin',
      signal: controller.signal,
    });
    text = await response.text();
  } catch (err) {
    throw new ApiError(err.name === 'AbortError' ? 'timeout' : 'network', '', act);
  } finally {
    clearTimeout(timer);
  }
  if (!response.ok) throw new ApiError('http', String(response.status), act);
  const reply = parseReply(text, act);
  if (!reply || typeof reply !== 'object') throw new ApiError('garbled', text.slice(0, 120), act);
  if (reply.success !== true) throw new ApiError(reply.error_code ?? 'unknown', reply.error_msg, act, reply);
  return reply;
}

// The address of a finished task's file (get_file): played in the page, or saved with
// `attachment` (the server then names the file for the browser's download).
export function fileUrl(cid, attachment = false) {
  const params = encode({ sid, act: 'get_file', cid, attachment: attachment ? 1 : undefined });
  return `${ENDPOINT}?${params}`;
}
