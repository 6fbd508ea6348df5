// Adding downloads through the page with the real extractor and loopback media: a single mp4
// from check to finished file, the exact formats of a DASH manifest, and a partly ticked playlist.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { screenshot, waitFor } from './harness.mjs';
import { byId, checkAddress, formatValues, go, submitAdd, tabCount, taskRows, useEnv, waitForRow } from './page.mjs';

const ctx = useEnv();

// The files in the share whose names begin with `stem` (any letter case) and end in ".mp4".
function sharedFiles(stem) {
  return fs.readdirSync(ctx.env.download)
    .filter((f) => f.toLowerCase().startsWith(stem.toLowerCase()) && f.endsWith('.mp4'));
}

test('an mp4 address shows its formats, downloads to finished, and lands in the share', async () => {
  const { page, env } = ctx;
  await checkAddress(page, env.mediaUrl('/clip.mp4'), 'Single video');
  // The quality choices and the exact format the extractor lists for the file.
  await formatValues(page, ['morvane__best', 'mp4']);
  await byId(page, 'add-format').selectOption('mp4');
  await waitFor(async () => (await byId(page, 'add-location').inputValue()) === '/Download',
    { message: 'the default folder of the options' });
  await screenshot(page, 'add');
  await submitAdd(page);

  await go(page, 'tasks');
  const row = await waitForRow(page, 'finished', (r) => r.title.includes('clip'), (r) => r.state === 3,
    { message: 'the clip task to finish' });
  assert.equal(row.progress, 100, 'a finished task shows a full progress bar');
  assert.equal(await tabCount(page, 'finished'), 1);
  // The daemon marks a task finished a moment before its file is in the share; the row must not
  // go on saying that the file is missing once it is there.
  const shown = page.locator(`[data-testid="task-row"][data-cid="${row.cid}"]`);
  await waitFor(async () => !/no longer there/i.test(await shown.innerText()),
    { timeout: 15000, message: 'the row to stop calling the file missing' });
  await screenshot(page, 'tasks');

  const files = await waitFor(() => sharedFiles('clip').length === 1 && sharedFiles('clip'),
    { timeout: 10000, message: 'clip.mp4 in the share' });
  assert.equal(fs.statSync(path.join(env.download, files[0])).size,
    fs.statSync(path.join(env.mediaDir, 'clip.mp4')).size, 'the whole file arrived');
});

test('a DASH manifest offers its video and audio streams as exact formats', async () => {
  const { page, env } = ctx;
  await checkAddress(page, env.mediaUrl('/dash/manifest.mpd'), 'Single video');
  const values = await formatValues(page, ['morvane__best', '0+2', '0', '1', '2']);
  assert.ok(values.includes('morvane__audio'), 'the quality choices come first');
});

test('a playlist with one entry unticked becomes two tasks named by the titles it listed', async () => {
  const { page, env } = ctx;
  await checkAddress(page, env.mediaUrl('/feed.rss'), 'Playlist');
  const items = byId(page, 'playlist-item');
  await waitFor(async () => (await items.count()) === 3, { timeout: 40000, message: 'three playlist entries' });
  for (let i = 0; i < 3; i++)
    assert.ok(await items.nth(i).isChecked(), 'entries come ticked as the server says');
  // The extractor's own part of an entry's address is not shown.
  assert.doesNotMatch(await page.locator('#playlist-items').innerText(), /__youtubedl_smuggle/);
  const two = page.locator('[data-testid="playlist-item"][data-url*="/two.mp4"]');
  await two.uncheck();
  await screenshot(page, 'playlist');
  const sent = page.waitForRequest((r) => (r.postData() ?? r.url()).includes('act=add_playlist'));
  await submitAdd(page, /Added 2 videos/);
  const params = new URLSearchParams((await sent).postData() ?? new URL((await sent).url()).search);
  assert.deepEqual(JSON.parse(params.get('titles')), ['One, the first', 'Three: the last'],
    'the titles listed go with their addresses, in order');

  await go(page, 'tasks');
  // The clip of the first test is finished as well; the playlist's two follow it there.
  await waitFor(async () => (await tabCount(page, 'finished')) === 3,
    { timeout: 90000, message: 'both playlist tasks to finish' });
  await waitForRow(page, 'finished', () => true, () => true);
  const titles = (await taskRows(page)).map((r) => r.title);
  assert.ok(titles.includes('One, the first') && titles.includes('Three: the last'), titles.join(' | '));
  assert.ok(!titles.some((t) => /two/i.test(t)), titles.join(' | '));
  const hovers = await page.locator('[data-testid="task-title"]').evaluateAll((els) => els.map((e) => e.title));
  assert.ok(hovers.every((h) => !h.includes('__youtubedl_smuggle')), hovers.join(' | '));
  assert.equal(await tabCount(page, 'downloading') + await tabCount(page, 'failed'), 0);
  // The files are named by the titles (cleaned as every title is), not by the feed's file names.
  await waitFor(() => sharedFiles('One').length === 1 && sharedFiles('Three').length === 1,
    { timeout: 10000, message: 'the two files in the share' });
  assert.deepEqual([...sharedFiles('One'), ...sharedFiles('Three')], ['One, the first.mp4', 'Three_ the last.mp4']);
  assert.deepEqual(sharedFiles('Two'), []);
});
