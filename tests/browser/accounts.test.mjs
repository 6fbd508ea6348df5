// Subscriptions the online services refuse, as the user sees them: a Twitch account linked
// without the permission its followed channels need is told to be linked again, a public channel
// that can be listed neither through the spent YouTube quota nor through the extractor says so;
// both subscriptions stay. The fake Twitch and Google answer on 127.0.0.1.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { api, screenshot, waitFor, ONLINE_SETTINGS } from './harness.mjs';
import { bannerText, byId, go, useEnv } from './page.mjs';

const ctx = useEnv({
  online: {
    twitch: {
      client_id: ONLINE_SETTINGS.twitch_client_id, client_secret: ONLINE_SETTINGS.twitch_client_secret,
      users: [{ id: '4711', login: 'fan', follows: ['111'] }],
      channels: [{ id: '111', login: 'first', display_name: 'First', videos: [] }],
      // Linked before the followed channels needed user:read:follows.
      grants: [{ user: '4711', access: 'old-grant', refresh: 'old-refresh', scopes: ['user:read:email'] }],
    },
    google: {
      client_id: ONLINE_SETTINGS.google_client_id, client_secret: ONLINE_SETTINGS.google_client_secret,
      api_key: ONLINE_SETTINGS.youtube_playlist_key, quota_exceeded: true, playlists: { UUquota: [] },
    },
  },
  // The extractor answers nothing either.
  extractorScenario: { urls: {} },
});

test('a refused subscription says why and stays', async () => {
  const { page, env } = ctx;
  const file = path.join(env.appDir, 'etc/subscription-65534.json');
  fs.writeFileSync(file, JSON.stringify({
    subscription: [
      { id: 1, account: 'fan', account_type: 'twitch', account_id: '4711', refresh_token: 'old-refresh',
        access_token: 'old-grant', token_expired_time: 4102444800, enable_auto_download: 0, format: '', virtual_location: '' },
      { id: 2, account: 'Quota Channel', account_type: 'youtube-channel', account_id: 'UCquota', refresh_token: 'UUquota',
        access_token: '', token_expired_time: 0, enable_auto_download: 0, format: '', virtual_location: '' },
    ],
  }));
  fs.chmodSync(file, 0o600);
  await go(page, 'subscriptions');
  const row = (name) => page.locator('[data-testid="sub-row"]', { hasText: name });
  await waitFor(async () => (await row('fan').count()) === 1 && (await row('Quota Channel').count()) === 1,
    { message: 'both subscriptions listed' });

  const cases = [
    { name: 'fan', sentence: /The linked account “fan” must be linked again.*subscription and its settings are kept/ },
    { name: 'Quota Channel', sentence: /YouTube quota of this installation is used up for today/ },
  ];
  for (const c of cases) {
    await row(c.name).getByTestId('sub-videos').click();
    const text = await waitFor(async () => {
      const banner = await bannerText(page);
      return c.sentence.test(banner) && banner;
    }, { timeout: 40000, message: () => `the sentence for ${c.name}` });
    assert.doesNotMatch(text, /undefined|null|\[object/, 'a whole sentence');
    await screenshot(page, `refused-${c.name.replace(/\W+/g, '-')}`);
  }

  const listed = await api(env, 'list_subscription');
  assert.equal(listed.total, 2, 'both subscriptions are kept');
  assert.equal(await row('fan').count(), 1);
});
