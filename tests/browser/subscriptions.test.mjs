// Following a public YouTube channel through the Subscriptions screen, with a fake extractor
// that answers the channel page: look up, confirm, and the subscription listed after a reload.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { api, screenshot, waitFor } from './harness.mjs';
import { bannerText, byId, go, noBanner, useEnv } from './page.mjs';

const CHANNEL_ID = 'UCxxxxxxxxxxxxxxxxxxxxxx';
const CHANNEL_PAGE = `https://www.youtube.com/channel/${CHANNEL_ID}`;

// What the extractor answers with -J for a channel page.
const ctx = useEnv({
  extractorScenario: {
    urls: {
      [CHANNEL_PAGE]: {
        json: { extractor: 'youtube:tab', uploader: 'Test Channel', uploader_id: CHANNEL_ID, channel_id: CHANNEL_ID, id: CHANNEL_ID },
      },
    },
  },
});

test('a channel looked up by its address is confirmed and listed', async () => {
  const { page, env } = ctx;
  await go(page, 'subscriptions');
  await byId(page, 'sub-add-channel-url').fill(CHANNEL_PAGE);
  await byId(page, 'sub-add-channel').click();
  const confirm = byId(page, 'sub-confirm');
  await waitFor(async () => {
    await noBanner(page);
    return (await confirm.isVisible()) && /Test Channel/.test(await confirm.innerText());
  }, { timeout: 40000, message: 'the channel to wait for confirmation' });
  const calls = fs.readFileSync(path.join(env.appDir, 'util/fake-calls.jsonl'), 'utf8');
  assert.ok(calls.split('\n').some((line) => line.includes('"-J"') && line.includes(CHANNEL_PAGE)),
    'the extractor was asked for the channel page');

  await byId(page, 'sub-confirm-add').click();
  const row = page.locator('[data-testid="sub-row"]', { hasText: 'Test Channel' });
  await waitFor(async () => (await row.count()) === 1 && !(await confirm.isVisible()),
    { timeout: 20000, message: 'the subscription row' });
  await screenshot(page, 'subscriptions');

  const listed = await api(env, 'list_subscription');
  assert.equal(listed.total, 1);
  assert.equal(listed.subscription[0].account, 'Test Channel');
  assert.equal(listed.subscription[0].type, 'youtube-channel');
  assert.equal(await row.getAttribute('data-id'), String(listed.subscription[0].id));

  await page.reload();
  await go(page, 'subscriptions');
  await waitFor(async () => (await page.locator('[data-testid="sub-row"]', { hasText: 'Test Channel' }).count()) === 1,
    { message: 'the subscription after a reload' });
  assert.equal(await bannerText(page), '');
});

// The server's reply to a change it could not save (a full system folder), as fetchweb sends it.
async function refuseSaves(page, acts) {
  await page.route((url) => url.pathname === '/cgi-bin/fetchweb' && acts.includes(url.searchParams.get('act')),
    (route) => route.fulfill({
      status: 200,
      contentType: 'application/json; charset=utf-8',
      body: JSON.stringify({ success: false, error_code: 5401, error_msg: 'Save Fail' }),
    }));
}

test('a change that cannot be saved is said once, in a sentence, where it was asked', async () => {
  const { page } = ctx;
  const row = page.locator('[data-testid="sub-row"]', { hasText: 'Test Channel' });
  await waitFor(async () => (await row.count()) === 1, { message: 'the subscription row' });
  await refuseSaves(page, ['set_subscription', 'remove_subscription']);
  try {
    const cases = [
      ['sub-save', () => row.getByTestId('sub-row-status'),
        'The subscription’s settings could not be saved: the NAS could not write the subscription list (its system folder may be full or read-only), so nothing was changed. Try again later.'],
      ['sub-remove', () => page.locator('#sub-status'),
        'The subscription could not be removed: the NAS could not write the subscription list (its system folder may be full or read-only), so nothing was changed. Try again later.'],
    ];
    for (const [button, where, sentence] of cases) {
      await row.getByTestId(button).click();
      const shown = await waitFor(async () => {
        const el = where();
        return (await el.evaluate((e) => e.classList.contains('error-text'))) ? (await el.innerText()).trim() : '';
      }, { message: `the refusal of ${button}` });
      assert.equal(shown, sentence);
      assert.equal(await bannerText(page), '', 'not in the banner as well');
    }
    await screenshot(page, 'subscriptions-save-refused');
  } finally {
    await page.unrouteAll();
  }
  assert.equal(await row.count(), 1, 'the subscription is still listed');
});
