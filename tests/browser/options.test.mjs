// The Options screen: every option saved through the page is what the server keeps, the
// screen shows the saved values again after a reload, and a refused folder is said once, in
// words that name it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { api, screenshot, waitFor } from './harness.mjs';
import { bannerText, byId, go, openOptions, saveOptions, statusError, useEnv } from './page.mjs';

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

test('a folder the server refuses is named in one sentence beside the Save button', async () => {
  const { page, env } = ctx;
  await openOptions(page);
  const cases = [
    ['/Nowhere', 'The folder /Nowhere is not a shared folder you can write to: there is no shared folder “Nowhere”.'],
    ['/Download/../Videos', 'The folder /Download/../Videos is not a shared folder you can write to: write it as /Share or /Share/Folder, without empty, “.” or “..” parts.'],
  ];
  for (const [folder, sentence] of cases) {
    await byId(page, 'opt-location').fill(folder);
    await byId(page, 'opt-save').click();
    assert.equal(await waitFor(() => statusError(page, 'opt-status'), { message: `the refusal of ${folder}` }), sentence);
    assert.equal(await bannerText(page), '', 'not in the banner as well');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'opt-location', 'the field to mend has the cursor');
  }
  await screenshot(page, 'options-error');
  assert.equal((await api(env, 'get_general_option')).location, '/Videos', 'the saved folder is unchanged');
});

test('a save the NAS cannot write is said in a sentence, never as the server’s “Save Fail”', async () => {
  const { page } = ctx;
  await openOptions(page);
  // fetchweb's reply when the options file cannot be written on a full system folder.
  await page.route((url) => url.pathname === '/cgi-bin/fetchweb' && url.searchParams.get('act') === 'set_general_option',
    (route) => route.fulfill({
      status: 200,
      contentType: 'application/json; charset=utf-8',
      body: JSON.stringify({ success: false, error_code: 28, error_msg: 'Save Fail' }),
    }));
  try {
    await byId(page, 'opt-save').click();
    assert.equal(await waitFor(() => statusError(page, 'opt-status'), { message: 'the refused save' }),
      'The options could not be saved: the NAS’s system folder is full. Free some space and try again.');
    assert.equal(await bannerText(page), '', 'not in the banner as well');
  } finally {
    await page.unrouteAll();
  }
});
