// How the page looks: the check shows what an address holds (title, thumbnail, the site by
// its host, the source's height) and offers no quality above the source; dark mode follows the
// system until the switch picks the other theme, which is remembered.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { api, screenshot, waitFor } from './harness.mjs';
import { byId, checkAddress, formatValues, go, useEnv, waitForRow } from './page.mjs';

const ctx = useEnv();

test('the check shows the title, thumbnail and site of a video page', async () => {
  const { page, env } = ctx;
  fs.writeFileSync(path.join(env.mediaDir, 'page.html'), '<!doctype html><html><head><title>A page with a video</title>' +
    '</head><body><video controls poster="thumb.jpg"><source src="clip.mp4" type="video/mp4"></video></body></html>\n');
  await checkAddress(page, env.mediaUrl('/page.html'), 'Single video');
  assert.match(await byId(page, 'add-title').textContent(), /A page with a video/);
  assert.equal((await byId(page, 'add-about').textContent()).trim(), '127.0.0.1', 'the site by its host');
  const thumb = byId(page, 'add-thumb').locator('img');
  await waitFor(() => thumb.evaluate((img) => img.complete && img.naturalWidth > 0),
    { message: 'the thumbnail to load' });
  assert.equal(await thumb.getAttribute('src'), env.mediaUrl('/thumb.jpg'));
});

test('the quality list offers no height above the source’s own', async () => {
  const { page, env } = ctx;
  await checkAddress(page, env.mediaUrl('/dash/manifest.mpd'), 'Single video');
  assert.match(await byId(page, 'add-about').textContent(), /up to 360p/);
  const values = await formatValues(page, ['morvane__best', 'morvane__audio', 'morvane__360P', 'morvane__240P']);
  for (const taller of ['480P', '720P', '1080P', '1440P', '2160P'])
    assert.ok(!values.includes(`morvane__${taller}`), `${taller} is not offered`);
  assert.match(await byId(page, 'add-format-note').textContent(), /Heights above the video’s own 360p/);
});

test('dark mode follows the system until the switch picks a theme, which is remembered', async () => {
  const { page, env } = ctx;
  const background = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  const theme = () => page.evaluate(() => document.documentElement.dataset.theme);
  const light = 'rgb(244, 245, 247)';
  const dark = 'rgb(18, 21, 25)';

  await page.emulateMedia({ colorScheme: 'dark' });
  await page.reload();
  assert.equal(await theme(), 'dark');
  assert.equal(await background(), dark);
  // A finished task and the Add section in the dark, for the eye.
  assert.equal((await api(env, 'add_download', { url: env.mediaUrl('/clip.mp4'), format: 'morvane__best' })).success, true);
  await go(page, 'tasks');
  await waitForRow(page, 'finished', (r) => r.title.includes('clip'), (r) => r.state === 3, { message: 'the clip to finish' });
  await screenshot(page, 'dark-tasks');
  await checkAddress(page, env.mediaUrl('/dash/manifest.mpd'), 'Single video');
  await screenshot(page, 'dark-add');

  // The switch picks light against the system; a reload keeps it.
  await byId(page, 'theme-toggle').click();
  assert.equal(await theme(), 'light');
  assert.equal(await background(), light);
  await page.reload();
  assert.equal(await theme(), 'light');
  assert.equal(await byId(page, 'theme-toggle').textContent(), 'Dark mode');

  // Picking what the system says again follows the system again.
  await byId(page, 'theme-toggle').click();
  assert.equal(await theme(), 'dark');
  await page.emulateMedia({ colorScheme: 'light' });
  await waitFor(async () => (await theme()) === 'light', { timeout: 5000, message: 'the page to follow the system' });
  await page.reload();
  assert.equal(await background(), light);
});
