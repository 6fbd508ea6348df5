// Errors of the web API reach the user as sentences: an address the extractor cannot handle
// (a 404 on the media server) is reported in the error banner and nothing is offered to add.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { api, screenshot, waitFor } from './harness.mjs';
import { bannerText, byId, go, useEnv } from './page.mjs';

const ctx = useEnv();

test('an unsupported address shows the error banner and offers nothing to add', async () => {
  const { page, env } = ctx;
  await go(page, 'add');
  await byId(page, 'add-url').fill(env.mediaUrl('/no-such-video.mp4'));
  await byId(page, 'add-check').click();
  const sentence = await waitFor(() => bannerText(page), { timeout: 40000, message: 'the error banner' });
  assert.match(sentence, /not supported/i);
  assert.doesNotMatch(sentence, /undefined|null|\[object/, 'a whole sentence');
  assert.equal((await byId(page, 'add-kind').textContent()).trim(), '', 'no kind is shown');
  assert.equal(await byId(page, 'add-submit').isVisible(), false, 'nothing to add');
  await screenshot(page, 'error');

  // A later good check clears the banner.
  await byId(page, 'add-url').fill(env.mediaUrl('/clip.mp4'));
  await byId(page, 'add-check').click();
  await waitFor(async () => (await byId(page, 'add-kind').textContent()).trim() === 'Single video',
    { timeout: 40000, message: 'the good address to be checked' });
  assert.equal(await bannerText(page), '');

  // Nothing was queued for the bad address.
  assert.equal((await api(env, 'list_download', { list_type: -1, start: 0, limit: 10 })).total, 0);
});
