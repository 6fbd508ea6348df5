// Light and dark: the page follows the system's setting (prefers-color-scheme) until the user
// picks the other one with the switch, which is remembered in this browser. The chosen theme
// is the attribute data-theme of the page (set before the page is drawn by index.html).

import { $, stored, store } from './dom.js';

const KEY = 'morvane-theme';
const system = window.matchMedia('(prefers-color-scheme: dark)');

function systemTheme() {
  return system.matches ? 'dark' : 'light';
}

function chosen() {
  const value = stored(KEY);
  return value === 'dark' || value === 'light' ? value : '';
}

function apply() {
  const theme = chosen() || systemTheme();
  document.documentElement.dataset.theme = theme;
  const button = $('theme-toggle');
  button.setAttribute('aria-pressed', String(theme === 'dark'));
  button.textContent = theme === 'dark' ? 'Light mode' : 'Dark mode';
  button.title = chosen() ? 'Remembered in this browser' : 'Following the system’s setting';
}

export function initTheme() {
  $('theme-toggle').addEventListener('click', () => {
    const next = (chosen() || systemTheme()) === 'dark' ? 'light' : 'dark';
    // Picking what the system says again means following the system again.
    store(KEY, next === systemTheme() ? '' : next);
    apply();
  });
  system.addEventListener('change', apply);
  apply();
}
