// Shared steps of the page tests: one environment and browser per test file, and the page's
// sections, Add form and task lists reached through their data-testid names.
import assert from 'node:assert/strict';
import { after, afterEach, before } from 'node:test';
import { openBrowser, startEnv, stopEnv, waitFor } from './harness.mjs';

/**
 * Registers hooks that start an environment and a browser before the file's tests and stop
 * them after; each test must leave no uncaught page error and no request off the loopback.
 * Returns an object that holds env, page, errors and blocked once the hooks have run.
 */
export function useEnv(options = {}) {
  const ctx = {};
  before(async () => {
    ctx.env = await startEnv(options);
    Object.assign(ctx, await openBrowser(ctx.env));
  });
  afterEach(() => {
    assert.deepEqual(ctx.errors ?? [], [], 'uncaught errors in the page');
    assert.deepEqual(ctx.blocked ?? [], [], 'the page asked for addresses off the loopback');
  });
  after(async () => {
    try {
      await ctx.close?.();
    } finally {
      await stopEnv(ctx.env);
    }
  });
  return ctx;
}

export const byId = (page, id) => page.getByTestId(id, { exact: true });

export async function go(page, section) {
  await byId(page, `nav-${section}`).click();
}

// The error banner's text while it is shown, else ''.
export async function bannerText(page) {
  const banner = byId(page, 'error-banner');
  return (await banner.isVisible()) ? (await banner.innerText()).trim() : '';
}

// The error a status line shows (beside the control that failed), else ''.
export async function statusError(page, id) {
  const status = byId(page, id);
  return (await status.evaluate((el) => el.classList.contains('error-text'))) ? (await status.innerText()).trim() : '';
}

/**
 * Throws once the error banner or the status line `id` shows an error, so that a wait on a
 * failed step ends with its reason.
 */
export async function noBanner(page, id = 'add-status') {
  const error = (await bannerText(page)) || (await statusError(page, id));
  if (error)
    throw new Error(`error shown: ${error}`);
}

/** Pastes an address into the Add form, checks it and waits for what the check found. */
export async function checkAddress(page, url, kind) {
  await go(page, 'add');
  await byId(page, 'add-url').fill(url);
  await byId(page, 'add-check').click();
  await waitFor(async () => {
    await noBanner(page);
    return (await byId(page, 'add-kind').textContent()).trim() === kind;
  }, { timeout: 40000, message: `the check to find "${kind}" for ${url}` });
}

/** The values of the quality select's options, once they include all of `mustInclude`. */
export async function formatValues(page, mustInclude = []) {
  const select = byId(page, 'add-format');
  let values = [];
  await waitFor(async () => {
    values = await select.locator('option').evaluateAll((options) => options.map((o) => o.value));
    return mustInclude.every((v) => values.includes(v));
  }, { timeout: 40000, message: `quality choices ${JSON.stringify(mustInclude)}` });
  return values;
}

/** Submits the Add form and waits for its status line to say the outcome. */
export async function submitAdd(page, expected = /Added/) {
  await byId(page, 'add-submit').click();
  return waitFor(async () => {
    await noBanner(page);
    const text = (await byId(page, 'add-status').textContent()).trim();
    return expected.test(text) && text;
  }, { timeout: 40000, message: `add status ${expected}` });
}

/** Shows the Options section and waits for the server's values in its fields. */
export async function openOptions(page) {
  await go(page, 'options');
  await waitFor(async () => (await byId(page, 'opt-max-download').inputValue()) !== '', { message: 'the options to load' });
}

/** Saves the Options form and waits for it to say so. */
export async function saveOptions(page) {
  await byId(page, 'opt-save').click();
  await waitFor(async () => /Saved/.test(await byId(page, 'opt-status').textContent()), { message: 'the options to be saved' });
}

const TABS = { downloading: 'tasks-tab-downloading', finished: 'tasks-tab-finished', failed: 'tasks-tab-failed' };

/** The count a task tab shows. */
export async function tabCount(page, tab) {
  const text = await byId(page, TABS[tab]).innerText();
  const match = /(\d+)/.exec(text);
  return match ? Number(match[1]) : NaN;
}

export async function showTab(page, tab) {
  await byId(page, TABS[tab]).click();
}

/** The rows of the visible task list: cid, state, title, progress, speed. */
export async function taskRows(page) {
  return page.locator('[data-testid="task-row"]').evaluateAll((rows) => rows.map((row) => {
    const part = (id) => row.querySelector(`[data-testid="${id}"]`);
    const progress = part('task-progress');
    return {
      cid: row.dataset.cid,
      state: Number(row.dataset.state),
      title: (part('task-title')?.textContent ?? '').trim(),
      stateText: (part('task-state')?.textContent ?? '').trim(),
      speed: (part('task-speed')?.textContent ?? '').trim(),
      progress: progress ? Number(progress.value) : NaN,
    };
  }));
}

/** Shows the tab and waits for a row that `match` finds and `accept` takes; returns it. */
export async function waitForRow(page, tab, match, accept = () => true, { timeout = 60000, message } = {}) {
  await showTab(page, tab);
  let rows = [];
  return waitFor(async () => {
    rows = await taskRows(page);
    const row = rows.find(match);
    return row && accept(row) ? row : null;
  }, { timeout, message: () => `${message ?? `a task row in ${tab}`} (rows: ${JSON.stringify(rows)})` });
}
