// What scripts/serve sets up, in a temporary root and on free loopback ports: a staged tree,
// lighttpd serving the page and fetchweb, a session, a loopback media server; Chromium headless.
import { spawn, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const SOURCE_DIR = process.env.MORVANE_SOURCE_DIR || path.resolve(here, '../..');
export const BUILD_DIR = process.env.MORVANE_BUILD_DIR || path.join(SOURCE_DIR, 'build');
export const SCREENSHOT_DIR = path.join(BUILD_DIR, 'browser-screenshots');
const APP = 'usr/local/AppYard/morvane';
const USER = 'nobody';

// ---------------------------------------------------------------------------------------------
// Small helpers

function run(program, args, options = {}) {
  const r = spawnSync(program, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], ...options });
  if (r.status !== 0)
    throw new Error(`${program} ${args.join(' ')} failed (${r.status ?? r.signal}): ${r.stderr}`);
  return r.stdout;
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function accepts(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function sleepSync(ms) {
  Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return !/^\d+ \(.*\) Z/s.test(stat);   // a zombie has ended
  } catch {
    return false;
  }
}

// Polls fn until it returns a truthy value, or throws with the message (a text, or a function
// giving one) and the last value or error once the deadline has passed.
export async function waitFor(fn, { timeout = 30000, interval = 200, message = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const value = await fn();
      if (value)
        return value;
      last = value;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) {
      const what = typeof message === 'function' ? message() : message;
      throw new Error(`timed out after ${timeout} ms waiting for ${what}; last: ${last instanceof Error ? last.message : JSON.stringify(last)}`);
    }
    await pause(interval);
  }
}

// ---------------------------------------------------------------------------------------------
// Loopback media, generated with ffmpeg once per build tree and copied into each server's folder.

const FFMPEG = ['/usr/bin/ffmpeg', '-nostdin', '-loglevel', 'error', '-y'];

function clip(file, seconds, size, tone, extra = []) {
  run(FFMPEG[0], [...FFMPEG.slice(1), '-f', 'lavfi', '-i', `testsrc=size=${size}:rate=25`, '-f', 'lavfi', '-i',
    `sine=frequency=${tone}:sample_rate=44100`, '-t', String(seconds), '-c:v', 'libx264', '-preset', 'ultrafast',
    '-pix_fmt', 'yuv420p', ...extra, '-c:a', 'aac', '-shortest', '-movflags', '+faststart', file]);
}

function generateMedia(dir) {
  clip(path.join(dir, 'clip.mp4'), 3, '320x240', 440);
  ['one', 'two', 'three'].forEach((name, i) => clip(path.join(dir, `${name}.mp4`), 2, '320x240', 300 + 100 * i));
  // About 5 MB (constant bit rate), so that a download under a speed limit lasts a while.
  clip(path.join(dir, 'big.mp4'), 15, '640x360', 550, ['-b:v', '2500k', '-minrate', '2500k', '-maxrate', '2500k',
    '-bufsize', '5000k', '-x264-params', 'nal-hrd=cbr']);
  fs.mkdirSync(path.join(dir, 'dash'));
  run(FFMPEG[0], [...FFMPEG.slice(1), '-f', 'lavfi', '-i', 'testsrc=size=640x360:rate=25', '-f', 'lavfi', '-i',
    'sine=frequency=660:sample_rate=44100', '-t', '4', '-map', '0:v', '-map', '0:v', '-map', '1:a', '-c:v', 'libx264',
    '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-s:v:1', '320x180', '-b:v:0', '600k', '-b:v:1', '200k',
    '-c:a', 'aac', '-b:a', '128k', '-use_template', '1', '-use_timeline', '1',
    '-adaptation_sets', 'id=0,streams=v id=1,streams=a', '-f', 'dash', path.join(dir, 'dash', 'manifest.mpd')]);
  // A poster picture for pages that show a video (made last: the cache is whole once it is there).
  run(FFMPEG[0], [...FFMPEG.slice(1), '-f', 'lavfi', '-i', 'testsrc=size=320x180', '-frames:v', '1', path.join(dir, 'thumb.jpg')]);
}

// The cached media folder; made in a scratch folder and renamed into place, so that test
// processes running side by side never see half of it.
function mediaCache() {
  // Named anew whenever the set of files changes, so that an older cache is never taken.
  const cache = path.join(BUILD_DIR, 'browser-media-v2');
  const whole = (dir) => fs.existsSync(path.join(dir, 'thumb.jpg'));
  if (whole(cache))
    return cache;
  fs.mkdirSync(BUILD_DIR, { recursive: true });
  const scratch = fs.mkdtempSync(path.join(BUILD_DIR, 'browser-media-new-'));
  try {
    generateMedia(scratch);
    fs.renameSync(scratch, cache);
  } catch (error) {
    fs.rmSync(scratch, { recursive: true, force: true });
    if (!whole(cache))
      throw error;   // not made by a neighbour either
  }
  return cache;
}

// An RSS feed of [file, title] entries (titles written as XML text, so "<" stays a character).
function writeFeed(www, base, file, title, entries) {
  const xml = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  const items = entries.map(([name, itemTitle]) => {
    const url = `${base}/${name}`;
    return `<item><title>${xml(itemTitle)}</title><link>${url}</link><enclosure url="${url}" type="video/mp4" length="1"/><guid>${name.replace(/\.[^.]*$/, '')}</guid></item>`;
  });
  fs.writeFileSync(path.join(www, file), '<?xml version="1.0" encoding="UTF-8"?>\n' +
    `<rss version="2.0"><channel><title>${xml(title)}</title><link>${base}/</link><description>clips</description>\n` +
    items.join('\n') + '\n</channel></rss>\n');
}

// The feeds name their clips by absolute address. Their titles are not the files' names (the
// extractor's own lookup of a file gives only its name); broken.rss has an entry whose file is
// not there.
function writeFeeds(www, base) {
  writeFeed(www, base, 'feed.rss', 'Test feed',
    [['one.mp4', 'One, the first'], ['two.mp4', 'Two'], ['three.mp4', 'Three: the last']]);
  writeFeed(www, base, 'broken.rss', 'Broken feed', [['clip.mp4', 'Still here'], ['gone.mp4', 'Gone <for good>']]);
}

// ---------------------------------------------------------------------------------------------
// lighttpd

// The same types as scripts/serve gives, so that a page file it would serve wrongly fails here.
const MIME = `mimetype.assign = (".html" => "text/html; charset=utf-8", ".css" => "text/css; charset=utf-8",
  ".js" => "text/javascript; charset=utf-8", ".md" => "text/plain; charset=utf-8", ".png" => "image/png",
  ".mp4" => "video/mp4", ".m4s" => "video/iso.segment", ".mpd" => "application/dash+xml",
  ".rss" => "application/rss+xml", ".jpg" => "image/jpeg", "" => "application/octet-stream")\n`;

// Starts lighttpd with the configuration body(port) on a free port; retries when a neighbour
// took the port in between.
async function startLighttpd(dir, name, body) {
  for (let attempt = 0; attempt < 5; attempt++) {
    const port = await freePort();
    const conf = path.join(dir, `${name}.conf`);
    fs.writeFileSync(conf, `server.bind = "127.0.0.1"\nserver.port = ${port}\n` +
      `server.errorlog = "${path.join(dir, `${name}-error.log`)}"\n` + MIME + body(port));
    const child = spawn('/usr/sbin/lighttpd', ['-D', '-f', conf], { stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (d) => { stderr += d; });
    let exited = false;
    child.once('exit', () => { exited = true; });
    for (let i = 0; i < 250 && !exited; i++) {
      if (await accepts(port))
        return { port, child };
      await pause(20);
    }
    if (!exited)
      child.kill('SIGKILL');
    if (attempt === 4)
      throw new Error(`lighttpd (${name}) did not start: ${stderr}`);
  }
}

// ---------------------------------------------------------------------------------------------
// The environment

const live = new Set();   // environments not yet stopped, for the exit handler

// The client ids, secrets and key of the installation when the fake online services run.
export const ONLINE_SETTINGS = {
  twitch_client_id: 'fakeclientid000000000000000001', twitch_client_secret: 'fakesecret00000000000000000001',
  google_client_id: '000000000001-fakefakefakefakefakefakefakefake.apps.googleusercontent.com',
  google_client_secret: 'FakeGoogleSecret00000001', youtube_playlist_key: 'AIzaFakePlaylistKey-0000000000000000000',
};

// Starts tests/fakes/fake_online.py on a free loopback port with the scenario; its base address.
// It ends with this process (its standard input closes).
async function startOnline(env, scenario) {
  const file = path.join(env.dir, 'online-scenario.json');
  fs.writeFileSync(file, JSON.stringify(scenario));
  const child = spawn('python3', [path.join(SOURCE_DIR, 'tests/fakes/fake_online.py'), '0', file,
    path.join(env.dir, 'online-requests.jsonl'), '--exit-on-stdin-eof'], { stdio: ['pipe', 'pipe', 'inherit'] });
  env.servers.push(child);
  const port = await new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(Number(text.split('\n')[0]));
    });
    child.once('exit', () => reject(new Error('the fake online services ended')));
  });
  await waitFor(() => accepts(port), { message: 'the fake online services' });
  return `http://127.0.0.1:${port}`;
}

/**
 * Stages a root, starts the page's server and the media server, and opens a session.
 * options.extractorScenario: install the fake extractor with this scenario instead of yt-dlp.
 * options.online: run the fake online services (tests/fakes/fake_online.py) with this scenario
 * and point every service of the settings at them, with ONLINE_SETTINGS; env.online is their base.
 */
export async function startEnv(options = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'morvane-browser-'));
  fs.chmodSync(dir, 0o755);
  const env = { dir, root: path.join(dir, 'root'), servers: [], stopped: false };
  live.add(env);
  try {
    await setUp(env, options);
  } catch (error) {
    await stopEnv(env);
    throw error;
  }
  return env;
}

async function setUp(env, options) {
  const { root, dir } = env;
  run('bash', [path.join(SOURCE_DIR, 'scripts/stage'), root]);
  // The programs under test are those of the build tree this run belongs to.
  for (const [from, to] of [['lib/libfetchcore.so', `${APP}/lib/libfetchcore.so`],
    ['daemon/fetchd', `${APP}/daemon/fetchd`], ['web/fetchweb', `${APP}/cgi-bin/fetchweb`]]) {
    const source = path.join(BUILD_DIR, from);
    if (!fs.existsSync(source))
      throw new Error(`${source} is missing: build first`);
    fs.copyFileSync(source, path.join(root, to));
    fs.chmodSync(path.join(root, to), 0o755);
  }
  fs.chmodSync(path.join(root, 'volume1/Download'), 0o777);
  // The daily extractor update is not due: nothing tries to reach the internet.
  fs.writeFileSync(path.join(root, 'var/run/yt_check_date'), '');

  env.sid = crypto.randomBytes(16).toString('hex');
  fs.writeFileSync(path.join(root, 'var/run/login.log'),
    `${env.sid} ${USER} 127.0.0.1 ${Math.floor(Date.now() / 1000)}\n`);

  // Every online service on a loopback port where nothing listens, or at the fake services.
  const dead = options.online ? (env.online = await startOnline(env, options.online)) : `http://127.0.0.1:${await freePort()}`;
  const settings = {
    youtube_thumbnail_host: dead.slice('http://'.length),
    youtube_api: dead, google_accounts: dead, google_api: dead, google_oauth2: dead,
    twitch_id: dead, twitch_api: dead, twitch_web: dead, oauth_relay: dead,
    ...(options.online ? ONLINE_SETTINGS : {}),
  };
  const settingsFile = path.join(root, APP, 'etc/settings.json');
  fs.writeFileSync(settingsFile, JSON.stringify(settings, null, 2) + '\n');
  fs.chmodSync(settingsFile, 0o600);

  if (options.extractorScenario) {
    const util = path.join(root, APP, 'util');
    fs.rmSync(path.join(util, 'youtube-dl'), { force: true });
    fs.symlinkSync(path.join(SOURCE_DIR, 'tests/fakes/fake_youtube_dl.py'), path.join(util, 'youtube-dl'));
    fs.writeFileSync(path.join(util, 'fake-scenario.json'), JSON.stringify(options.extractorScenario));
  }

  // The media server.
  const www = path.join(dir, 'media');
  fs.cpSync(mediaCache(), www, { recursive: true });
  const media = await startLighttpd(dir, 'media', () => `server.document-root = "${www}"\n`);
  env.servers.push(media.child);
  env.mediaDir = www;
  env.mediaUrl = (p) => `http://127.0.0.1:${media.port}${p}`;
  writeFeeds(www, `http://127.0.0.1:${media.port}`);

  // The page and the web API.
  const fetchweb = path.join(root, APP, 'cgi-bin/fetchweb');
  const web = await startLighttpd(dir, 'web', () =>
    'server.modules = ("mod_alias", "mod_setenv", "mod_cgi")\n' +
    'server.stream-response-body = 2\n' +   // as scripts/serve: files stream, never gathered whole
    `server.document-root = "${path.join(SOURCE_DIR, 'ui')}"\n` +
    'index-file.names = ("index.html")\n' +
    `alias.url = ("/cgi-bin/fetchweb" => "${fetchweb}")\n` +
    '$HTTP["url"] =~ "^/cgi-bin/" { cgi.assign = ("" => "") }\n' +
    `setenv.add-environment = ("MORVANE_ROOT" => "${root}")\n` +
    'setenv.add-response-header = ("Cache-Control" => "no-store")\n');
  env.servers.push(web.child);
  env.base = `http://127.0.0.1:${web.port}`;
  env.pageUrl = `${env.base}/?sid=${env.sid}`;
  env.download = path.join(root, 'volume1/Download');
  env.appDir = path.join(root, APP);
}

/** One web API call with the session, as the page makes it. */
export async function api(env, act, params = {}) {
  const body = new URLSearchParams({ sid: env.sid, act, ...params });
  const response = await fetch(`${env.base}/cgi-bin/fetchweb`, { method: 'POST', body });
  return response.json();
}

// Processes started for this root, found by their environment: fetchweb (MORVANE_ROOT) and the
// daemon's children (PATH inside the root). Ids only.
function processesOfRoot(root) {
  const marks = [`MORVANE_ROOT=${root}\0`, `PATH=${root}/usr/local/bin/\0`];
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid)
      continue;
    try {
      const environ = fs.readFileSync(`/proc/${entry}/environ`, 'latin1');
      if (marks.some((m) => environ.startsWith(m) || environ.includes(`\0${m}`)))
        found.push(Number(entry));
    } catch { /* gone */ }
  }
  return found;
}

function daemonPid(env) {
  try {
    const pid = Number(fs.readFileSync(path.join(env.root, 'var/run/video-downloader/video-downloader_65534.pid'), 'utf8').trim());
    return pid > 0 ? pid : 0;
  } catch {
    return 0;
  }
}

// Ends the given processes: SIGTERM, then SIGKILL for those still there after the grace time.
function endProcesses(pids, graceMs) {
  for (const pid of pids)
    try { process.kill(pid, 'SIGTERM'); } catch { /* gone */ }
  const deadline = Date.now() + graceMs;
  while (pids.some(alive) && Date.now() < deadline)
    sleepSync(50);
  for (const pid of pids.filter(alive))
    try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
}

/** Stops the servers, the user's daemon and whatever it started, and removes the folder. */
export async function stopEnv(env) {
  if (!env || env.stopped)
    return;
  env.stopped = true;
  live.delete(env);
  const ended = env.servers.map((child) => child.exitCode !== null || child.signalCode !== null ? null
    : new Promise((resolve) => child.once('exit', resolve)));
  for (const child of env.servers)
    child.kill('SIGTERM');
  await Promise.race([Promise.all(ended), pause(5000)]);
  for (const child of env.servers)
    if (child.exitCode === null && child.signalCode === null)
      child.kill('SIGKILL');
  const daemon = daemonPid(env);
  if (daemon)
    endProcesses([daemon], 5000);
  endProcesses(processesOfRoot(env.root), 2000);
  fs.rmSync(env.dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
}

// Last resort when the runner ends the process: the same, synchronously.
function stopAllNow() {
  for (const env of live) {
    for (const child of env.servers)
      try { child.kill('SIGKILL'); } catch { /* gone */ }
    const daemon = daemonPid(env);
    endProcesses([daemon, ...processesOfRoot(env.root)].filter(Boolean), 1000);
    try { fs.rmSync(env.dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 }); } catch { /* best effort */ }
  }
  live.clear();
}
process.once('exit', stopAllNow);
for (const signal of ['SIGINT', 'SIGTERM'])
  process.once(signal, () => { stopAllNow(); process.exit(128 + os.constants.signals[signal]); });

// ---------------------------------------------------------------------------------------------
// The browser

const CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic'];

/**
 * Chromium with a fresh profile; requests to anything but 127.0.0.1 are refused and recorded.
 * Returns { context, page, errors, blocked, close }; errors collects uncaught page exceptions.
 */
export async function openBrowser(env, { width = 1280, height = 900 } = {}) {
  const profile = fs.mkdtempSync(path.join(env.dir, 'chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS,
    viewport: { width, height },
  });
  const blocked = [];
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.hostname === '127.0.0.1' || url.protocol === 'data:' || url.protocol === 'blob:')
      return route.continue();
    blocked.push(url.href);
    return route.abort('blockedbyclient');
  });
  const page = context.pages()[0] ?? await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  page.on('dialog', (dialog) => dialog.accept());
  await page.goto(env.pageUrl);
  return { context, page, errors, blocked, close: () => context.close() };
}

/** Saves a full-page screenshot as build/browser-screenshots/NAME.png. */
export async function screenshot(page, name) {
  fs.mkdirSync(SCREENSHOT_DIR, { recursive: true });
  await page.screenshot({ path: path.join(SCREENSHOT_DIR, `${name}.png`), fullPage: true });
}
