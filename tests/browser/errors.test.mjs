// Errors reach the user as sentences, once, beside what failed: addresses the extractor cannot
// describe are told apart by its own words (a missing file, a server that refuses), the
// sentence the page picks for each kind of the extractor's error line, and a failed download's
// reason on its row.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { api, freePort, screenshot, waitFor } from './harness.mjs';
import { bannerText, byId, checkAddress, go, statusError, submitAdd, tabCount, useEnv, waitForRow } from './page.mjs';

const ctx = useEnv();

// Checks the address and returns the error sentence of the Add section.
async function checkFails(page, url) {
  await go(page, 'add');
  await byId(page, 'add-url').fill(url);
  await byId(page, 'add-check').click();
  return waitFor(() => statusError(page, 'add-status'), { timeout: 40000, message: `the error of ${url}` });
}

test('an address that cannot be checked says why, once, and offers nothing to add', async () => {
  const { page, env } = ctx;
  const missing = await checkFails(page, env.mediaUrl('/no-such-video.mp4'));
  assert.match(missing, /not there \(HTTP 404\)/);
  assert.doesNotMatch(missing, /undefined|null|\[object/, 'a whole sentence');
  assert.equal(await bannerText(page), '', 'not in the banner as well');
  assert.equal((await byId(page, 'add-kind').textContent()).trim(), '', 'no kind is shown');
  assert.equal(await byId(page, 'add-submit').isVisible(), false, 'nothing to add');
  await screenshot(page, 'error');

  const refused = await checkFails(page, `http://127.0.0.1:${await freePort()}/clip.mp4`);
  assert.match(refused, /could not be reached: it refused the connection/);

  // A later good check clears the error.
  await byId(page, 'add-url').fill(env.mediaUrl('/clip.mp4'));
  await byId(page, 'add-check').click();
  await waitFor(async () => (await byId(page, 'add-kind').textContent()).trim() === 'Single video',
    { timeout: 40000, message: 'the good address to be checked' });
  assert.equal(await statusError(page, 'add-status'), '');

  // Nothing was queued for the bad addresses.
  assert.equal((await api(env, 'list_download', { list_type: -1, start: 0, limit: 10 })).total, 0);
});

test('the extractor’s error line picks the sentence', async () => {
  const { page } = ctx;
  const cases = [
    ['ERROR: [generic] None: Unable to download webpage: HTTP Error 404: Not Found (caused by <HTTPError 404>)', /not there \(HTTP 404\)/],
    ['ERROR: [generic] x: Unable to download webpage: HTTP Error 410: Gone', /not there \(HTTP 410\)/],
    ['ERROR: [generic] x: Unable to download webpage: HTTP Error 503: Service Unavailable', /server failed \(HTTP 503\)/],
    ['ERROR: [generic] x: Unable to download webpage: <urlopen error [Errno 111] Connection refused>', /refused the connection/],
    ['ERROR: [generic] x: Unable to download webpage: <urlopen error timed out>', /did not answer in time/],
    ['ERROR: [generic] x: Unable to download webpage: The read operation timed out', /did not answer in time/],
    ['ERROR: [generic] x: <urlopen error [Errno -2] Name or service not known>', /name was not found/],
    ['ERROR: [generic] x: <urlopen error [Errno -3] Temporary failure in name resolution>', /name was not found/],
    ['ERROR: Unsupported URL: http://127.0.0.1:9/page', /not supported/],
    ['ERROR: something else entirely', null],
  ];
  const picked = await page.evaluate(async (details) => {
    const { lookupReason, describe } = await import('/js/errors.js');
    return details.map((d) => [lookupReason(d),
      describe({ code: 5631, serverMessage: 'Unsupported URL', act: 'check_url', reply: { error_detail: d } })]);
  }, cases.map(([detail]) => detail));
  // Another program's words are text, never markup.
  const shown = await page.evaluate(async () => {
    const { showErrorIn } = await import('/js/errors.js');
    const status = document.getElementById('add-status');
    showErrorIn(status, { code: 5631, serverMessage: 'Unsupported URL', act: 'check_url',
      reply: { error_detail: 'ERROR: <img src=x onerror="window.owned = 1">' } });
    return { elements: status.querySelectorAll('*').length, text: status.textContent, owned: window.owned === 1 };
  });
  assert.deepEqual(shown, { elements: 0, owned: false,
    text: 'This address is not supported: no video or playlist was found there. (The extractor said: <img src=x onerror="window.owned = 1">)' });
  cases.forEach(([detail, sentence], i) => {
    const [reason, shown] = picked[i];
    if (sentence) {
      assert.match(reason, sentence, detail);
      assert.equal(shown, reason, detail);
    } else {
      assert.equal(reason, '', detail);
      // Unknown words are shown as the extractor's own, after the general sentence.
      assert.equal(shown, 'This address is not supported: no video or playlist was found there. (The extractor said: something else entirely)');
    }
  });
  // An add whose lookup the daemon ended after its 60 s.
  const late = await page.evaluate(async () => {
    const { describe } = await import('/js/errors.js');
    return describe({ code: 5401, act: 'add_download',
      serverMessage: 'The extractor gave no answer about the address within 60 seconds' });
  });
  assert.match(late, /^The video’s details could not be read in time: .* within 60 seconds, so it was not added\./);
});

test('a download that fails shows the reason on its row, as text', async () => {
  const { page, env } = ctx;
  // A feed entry whose file is gone: the check and the listing succeed, the download cannot.
  await checkAddress(page, env.mediaUrl('/broken.rss'), 'Playlist');
  const items = byId(page, 'playlist-item');
  await waitFor(async () => (await items.count()) === 2, { timeout: 40000, message: 'two playlist entries' });
  await page.locator('[data-testid="playlist-item"][data-url*="/clip.mp4"]').uncheck();
  await submitAdd(page, /Added 1 video/);

  await go(page, 'tasks');
  const row = await waitForRow(page, 'failed', (r) => r.title === 'Gone <for good>', (r) => r.state === 4,
    { timeout: 90000, message: 'the missing file to fail' });
  const reason = page.locator(`[data-testid="task-row"][data-cid="${row.cid}"] [data-testid="task-reason"]`);
  await waitFor(() => reason.isVisible(), { message: 'the reason on the failed row' });
  // The extractor's words, markup-like parts included, stay characters: nothing becomes an element.
  const shown = await reason.evaluate((el) => ({ text: el.textContent, elements: el.querySelectorAll('*').length }));
  assert.match(shown.text, /HTTP Error 404/);
  assert.match(shown.text, /<HTTPError 404/);
  assert.doesNotMatch(shown.text, /^ERROR:|please report/);
  assert.equal(shown.elements, 0);
  const title = page.locator(`[data-testid="task-row"][data-cid="${row.cid}"] [data-testid="task-title"]`);
  assert.equal(await title.evaluate((el) => el.querySelectorAll('*').length), 0, 'the title is text as well');
  // Failed holds the failure only; a reason is never put in the banner instead.
  assert.equal(await tabCount(page, 'failed'), 1);
  assert.equal(await bannerText(page), '');
  await screenshot(page, 'failed-reason');
});
