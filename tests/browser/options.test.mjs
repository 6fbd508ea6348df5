// The Options screen: every option saved through the page is what the server keeps, and the
// screen shows the saved values again after a reload.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { api, screenshot, waitFor } from './harness.mjs';
import { byId, go, openOptions, saveOptions, useEnv } from './page.mjs';

const ctx = useEnv();

async function shown(page) {
  return {
    max: await byId(page, 'opt-max-download').inputValue(),
    speed: await byId(page, 'opt-speed').inputValue(),
    location: await byId(page, 'opt-location').inputValue(),
    tasks: await byId(page, 'opt-task-limit').inputValue(),
    clear: await byId(page, 'opt-clear-finished').isChecked(),
  };
}

test('saved options are kept by the server and shown again after a reload', async () => {
  const { page, env } = ctx;
  // A second shared folder to choose as the default.
  fs.mkdirSync(path.join(env.root, 'volume1/Videos'), { mode: 0o777 });
  fs.chmodSync(path.join(env.root, 'volume1/Videos'), 0o777);

  await openOptions(page);
  assert.deepEqual(await shown(page), { max: '3', speed: '', location: '/Download', tasks: '200', clear: false },
    'the defaults');
  await byId(page, 'opt-max-download').fill('2');
  await byId(page, 'opt-speed').fill('512');
  await byId(page, 'opt-location').fill('/Videos');
  await byId(page, 'opt-task-limit').fill('150');
  await byId(page, 'opt-clear-finished').check();
  await saveOptions(page);
  await screenshot(page, 'options');

  const kept = await api(env, 'get_general_option');
  assert.deepEqual([kept.max_download_count, kept.max_download_speed, kept.location, kept.max_task_count, kept.clear_finished_task],
    [2, 512 * 1024, '/Videos', 150, 1]);

  await page.reload();
  await openOptions(page);
  assert.deepEqual(await shown(page), { max: '2', speed: '512', location: '/Videos', tasks: '150', clear: true });

  // An empty speed limit means none again (a negative value; 0 would be handed to the extractor).
  await byId(page, 'opt-speed').fill('');
  await saveOptions(page);
  assert.equal((await api(env, 'get_general_option')).max_download_speed, -1);

  // The Add screen takes the new default folder.
  await go(page, 'add');
  await waitFor(async () => (await byId(page, 'add-location').inputValue()) === '/Videos',
    { message: 'the Add screen to offer /Videos' });
});
