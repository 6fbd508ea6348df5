// A download under a speed limit set on the Options screen: it runs slowly enough to show its
// time left and the overall progress in the page's title, to be stopped from its row (showing
// the state the server gives), and finishes once started again, with a browser notification
// when the user turned them on.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { api, screenshot, waitFor } from './harness.mjs';
import { byId, checkAddress, go, openOptions, saveOptions, submitAdd, useEnv, waitForRow } from './page.mjs';

const ctx = useEnv();

// The browser's notifications, recorded: the permission it would remember, how often the page
// asked for it, and every notification shown.
function recordNotifications() {
  const permission = () => localStorage.getItem('test-permission') || 'default';
  window.shownNotes = JSON.parse(sessionStorage.getItem('test-notes') || '[]');
  window.Notification = class {
    constructor(title, options = {}) {
      window.shownNotes.push({ title, body: options.body });
      sessionStorage.setItem('test-notes', JSON.stringify(window.shownNotes));
    }
    static get permission() { return permission(); }
    static async requestPermission() {
      localStorage.setItem('test-asked', String(Number(localStorage.getItem('test-asked') || 0) + 1));
      localStorage.setItem('test-permission', 'granted');
      return 'granted';
    }
  };
}

test('notifications are off until switched on, and the browser is asked once', async () => {
  const { page, context } = ctx;
  await context.addInitScript(recordNotifications);
  await page.reload();
  await go(page, 'tasks');
  const box = byId(page, 'notify-toggle');
  assert.equal(await box.isChecked(), false, 'off by default');
  await box.check();
  await box.uncheck();
  await box.check();
  assert.equal(await page.evaluate(() => localStorage.getItem('test-asked')), '1');
  await page.reload();
  await go(page, 'tasks');
  assert.equal(await byId(page, 'notify-toggle').isChecked(), true, 'remembered');
});

test('a throttled download can be stopped and started again, and then finishes', async () => {
  const { page, env } = ctx;
  await openOptions(page);
  await byId(page, 'opt-speed').fill('300');   // KiB/s
  await saveOptions(page);
  assert.equal((await api(env, 'get_general_option')).max_download_speed, 300 * 1024, 'the limit in bytes per second');

  await checkAddress(page, env.mediaUrl('/big.mp4'), 'Single video');
  await submitAdd(page);
  await go(page, 'tasks');
  const running = await waitForRow(page, 'downloading', (r) => r.title.includes('big'),
    (r) => r.state === 1 && r.progress > 0 && r.progress < 100, { message: 'the big task to be under way' });
  const row = page.locator(`[data-testid="task-row"][data-cid="${running.cid}"]`);
  await waitFor(async () => /\/s/.test(await row.getByTestId('task-speed').textContent()),
    { timeout: 10000, message: 'a speed with its unit' });
  await waitFor(async () => /^about \d+ (s|min) left$/.test(await row.getByTestId('task-eta').textContent()),
    { timeout: 10000, message: 'the time left' });
  await waitFor(async () => /^1 ↓ \d+ % · Morvane Fetch$/.test(await page.title()),
    { timeout: 10000, message: async () => `the progress in the title (${await page.title()})` });
  await screenshot(page, 'downloading');

  await row.getByTestId('task-stop').click();
  // The server decides: a stopped task (2) stays under Downloading, a failed one (4) moves to Failed.
  const serverState = async () => (await api(env, 'list_download', { list_type: -1, start: 0, limit: 10 }))
    .items.find((i) => String(i.cid) === running.cid).state;
  const state = await waitFor(async () => { const s = await serverState(); return (s === 2 || s === 4) && s; },
    { timeout: 30000, message: 'the task to stop' });
  const tab = state === 2 ? 'downloading' : 'failed';
  const stopped = await waitForRow(page, tab, (r) => r.cid === running.cid, (r) => r.state === state,
    { timeout: 20000, message: `the stopped task under ${tab}` });
  assert.notEqual(stopped.stateText, '', 'the state is shown in words');
  await screenshot(page, 'stopped');
  assert.ok(!fs.readdirSync(env.download).some((f) => f.startsWith('big')), 'a stopped task leaves no file in the share');

  await page.locator(`[data-testid="task-row"][data-cid="${running.cid}"]`).getByTestId('task-start').click();
  const done = await waitForRow(page, 'finished', (r) => r.cid === running.cid, (r) => r.state === 3,
    { timeout: 90000, message: 'the started task to finish' });
  assert.equal(done.progress, 100);
  await waitFor(() => fs.existsSync(path.join(env.download, 'big.mp4')), { timeout: 10000, message: 'big.mp4 in the share' });
  assert.equal(fs.statSync(path.join(env.download, 'big.mp4')).size, fs.statSync(path.join(env.mediaDir, 'big.mp4')).size);

  // Nothing downloads any more: the title is the page's own again; the notification came.
  await waitFor(async () => (await page.title()) === 'Morvane Fetch', { timeout: 15000, message: 'the plain title' });
  const notes = await waitFor(async () => {
    const shown = await page.evaluate(() => window.shownNotes);
    return shown.some((n) => n.title === 'Download finished') && shown;
  }, { timeout: 15000, message: 'the notification of the finished download' });
  assert.deepEqual(notes.find((n) => n.title === 'Download finished'), { title: 'Download finished', body: 'big' });
});
