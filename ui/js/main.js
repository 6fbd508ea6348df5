// Page start: wires the four sections, the error banner, the dialogs, the theme switch and the
// progress in the title, switches sections by the navigation buttons (remembered in the
// address's #fragment), and stops polling without a session.

import { sid } from './api.js';
import { $ } from './dom.js';
import { initBanner, onError, showError, clearError } from './errors.js';
import { initAdd, showAdd } from './add.js';
import { initTasks, startTasks, stopTasks, sessionGone } from './tasks.js';
import { initOptions, showOptions } from './options.js';
import { initSubscriptions, showSubscriptions } from './subscriptions.js';
import { initConfirm } from './confirm.js';
import { initPlayer } from './player.js';
import { initProgress, stopProgress } from './progress.js';
import { initTheme } from './theme.js';

const VIEWS = {
  add: showAdd,
  tasks: startTasks,
  options: showOptions,
  subscriptions: showSubscriptions,
};

let current = '';
let sessionLost = false;

// `route` is a section name, optionally with a part for it ("tasks/finished").
function go(route, focusHeading = false) {
  let [name, part] = String(route || '').split('/');
  if (!VIEWS[name]) name = 'add';
  if (name === current) return;
  current = name;
  for (const view of Object.keys(VIEWS)) $(`view-${view}`).hidden = view !== name;
  document.querySelectorAll('.nav-button').forEach((b) => {
    if (b.dataset.view === name) b.setAttribute('aria-current', 'page');
    else b.removeAttribute('aria-current');
  });
  if (name !== 'tasks') stopTasks();
  if (!sessionLost) clearError();   // an old message belongs to the section it came from
  if (!location.hash.startsWith(`#${name}`)) history.replaceState(null, '', `${location.pathname}${location.search}#${name}`);
  VIEWS[name](part);
  if (focusHeading) {
    const heading = $(`view-${name}`).querySelector('h2');
    if (heading && name !== 'add') {
      heading.tabIndex = -1;
      heading.focus({ preventScroll: true });
    }
  }
}

function start() {
  initTheme();
  initBanner();
  initConfirm();
  initPlayer();
  initAdd(go);
  initTasks();
  initOptions();
  initSubscriptions();
  onError((err) => {
    if (err.code === 5000 || err.code === 'nosession') {
      sessionLost = true;
      sessionGone();
      stopProgress();
    }
  });
  document.querySelectorAll('.nav-button').forEach((b) => b.addEventListener('click', () => go(b.dataset.view, true)));
  window.addEventListener('hashchange', () => go(location.hash.slice(1)));
  if (!sid) {
    showError({ code: 'nosession', act: '', serverMessage: '' });
  } else {
    initProgress();
  }
  go(location.hash.slice(1) || 'add');
}

start();
