// A finished download in the page: played in the player (the video element can play, and a
// seek asks the server for a range), saved with the file's own bytes and name, added again in
// place, and removed with its file only after a confirmation that names it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { api, screenshot, waitFor } from './harness.mjs';
import { byId, checkAddress, go, noBanner, taskRows, useEnv, waitForRow } from './page.mjs';

const ctx = useEnv();
let finished = null;   // the finished row of big.mp4

const rowOf = (page, cid) => page.locator(`[data-testid="task-row"][data-cid="${cid}"]`);

// Waits for the finished big.mp4 row to offer its file, and returns it.
async function finishedBig(page) {
  await go(page, 'tasks');
  const row = await waitForRow(page, 'finished', (r) => r.title.includes('big'), (r) => r.state === 3,
    { timeout: 90000, message: 'big.mp4 to finish' });
  await waitFor(() => rowOf(page, row.cid).getByTestId('task-play').isVisible(),
    { timeout: 15000, message: 'the Play button of the finished row' });
  return row;
}

test('a finished file plays in the page, and a seek asks the server for a range', async () => {
  const { page, env, context } = ctx;
  assert.equal((await api(env, 'add_download', { url: env.mediaUrl('/big.mp4'), format: 'morvane__best' })).success, true);
  finished = await finishedBig(page);

  const answers = [];
  page.on('response', (r) => {
    if (r.url().includes('act=get_file'))
      answers.push({ range: r.request().headers().range ?? '', status: r.status() });
  });
  // A slow line keeps the player from holding the whole file before the seek.
  const cdp = await context.newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 0, downloadThroughput: 200 * 1024, uploadThroughput: -1 });
  try {
    await rowOf(page, finished.cid).getByTestId('task-play').click();
    const video = byId(page, 'player-video');
    await video.evaluate((v) => v.readyState >= 3 || new Promise((resolve, reject) => {
      v.addEventListener('canplay', resolve, { once: true });
      v.addEventListener('error', () => reject(new Error(`media error ${v.error?.code}`)), { once: true });
    }));
    assert.equal(await byId(page, 'player-error').isVisible(), false);
    await screenshot(page, 'player');
    await video.evaluate((v) => { v.currentTime = v.duration - 1.5; });
    const seek = await waitFor(() => answers.find((a) => /^bytes=[1-9]\d*-/.test(a.range)),
      { timeout: 20000, message: () => `a ranged request after the seek (${JSON.stringify(answers)})` });
    assert.equal(seek.status, 206, 'the range is answered as a part');
    assert.ok(answers.every((a) => a.status === 200 || a.status === 206), JSON.stringify(answers));
  } finally {
    await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
  }
  await byId(page, 'player-close').click();
  assert.equal(await byId(page, 'player').isVisible(), false);
  assert.equal(await byId(page, 'player-video').evaluate((v) => v.getAttribute('src')), null, 'closing stops the transfer');
});

test('Save downloads the file with its name and its exact bytes', async () => {
  const { page, env } = ctx;
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    rowOf(page, finished.cid).getByTestId('task-save').click(),
  ]);
  assert.equal(download.suggestedFilename(), 'big.mp4');
  const saved = path.join(env.dir, 'saved.mp4');
  await download.saveAs(saved);
  assert.ok(fs.readFileSync(saved).equals(fs.readFileSync(path.join(env.download, 'big.mp4'))), 'the same bytes');
});

test('adding a finished address again explains it and downloads it again beside the earlier file', async () => {
  const { page, env } = ctx;
  await checkAddress(page, env.mediaUrl('/big.mp4'), 'Single video');
  await byId(page, 'add-submit').click();
  const said = await waitFor(async () => {
    await noBanner(page);
    const text = await byId(page, 'add-status').textContent();
    return /downloaded already/.test(text) && text;
  }, { timeout: 40000, message: 'the explanation' });
  assert.match(said, /\/Download\/big\.mp4/, 'it names the file');
  assert.equal(await byId(page, 'error-banner').isVisible(), false, 'the error is shown once');
  await screenshot(page, 'add-again');

  await byId(page, 'add-again').click();
  await waitFor(async () => {
    await noBanner(page);
    return /Added again/.test(await byId(page, 'add-status').textContent());
  }, { timeout: 40000, message: 'the address to be added again' });
  await go(page, 'tasks');
  const again = await waitForRow(page, 'finished', (r) => r.title.includes('big') && r.cid !== finished.cid,
    (r) => r.state === 3, { timeout: 90000, message: 'the new task to finish' });
  assert.ok(!(await taskRows(page)).some((r) => r.cid === finished.cid), 'the old task is gone');
  const source = fs.statSync(path.join(env.mediaDir, 'big.mp4')).size;
  assert.equal(fs.statSync(path.join(env.download, 'big.mp4')).size, source, 'the file is kept');
  // A download never replaces a file: the new one takes the next free name.
  assert.equal(fs.statSync(path.join(env.download, 'big (1).mp4')).size, source, 'the new download beside it');
  finished = again;
});

test('Remove with file asks first, naming the file, and deletes only when confirmed', async () => {
  const { page, env } = ctx;
  finished = await finishedBig(page);
  const file = path.join(env.download, 'big (1).mp4');   // the task downloaded again, beside big.mp4
  const row = rowOf(page, finished.cid);
  const removals = [];
  page.on('request', (r) => { if (r.url().includes('act=remove_download') || r.postData()?.includes('act=remove_download')) removals.push(r.url()); });

  await row.getByTestId('task-remove-file').click();
  await byId(page, 'confirm-dialog').waitFor({ state: 'visible' });
  assert.match(await byId(page, 'confirm-text').textContent(), /“big \(1\)\.mp4” will be deleted from \/Download\b/);
  await screenshot(page, 'confirm-remove');
  // After Cancel the list is looked at again; nothing has been asked to go.
  const relisted = page.waitForResponse((r) => r.url().includes('act=list_download&list_type=1'), { timeout: 20000 });
  await byId(page, 'confirm-cancel').click();
  assert.equal(await byId(page, 'confirm-dialog').isVisible(), false);
  await relisted;
  assert.deepEqual(removals, []);
  assert.ok(fs.existsSync(file), 'Cancel keeps the file');
  assert.ok(await row.isVisible(), 'Cancel keeps the task');

  await row.getByTestId('task-remove-file').click();
  await byId(page, 'confirm-ok').click();
  await waitFor(async () => !(await row.isVisible()) && !fs.existsSync(file),
    { timeout: 20000, message: 'the task and its file to go' });
  assert.ok(fs.existsSync(path.join(env.download, 'big.mp4')), 'the earlier task\'s file stays');
});
