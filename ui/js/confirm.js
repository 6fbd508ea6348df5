// The confirmation dialog for what cannot be undone: one question at a time, answered by its
// two buttons, Escape or a click outside (both count as "no").

import { $ } from './dom.js';

let pending = null;   // resolves the question shown

function answer(yes) {
  const dialog = $('confirm-dialog');
  if (dialog.open) dialog.close();
  if (pending) {
    const resolve = pending;
    pending = null;
    resolve(yes);
  }
}

// Asks {title, text, ok}; resolves to true only when the user presses the ok button.
export function confirmAction({ title, text, ok }) {
  answer(false);   // a question still open is declined
  $('confirm-title').textContent = title;
  $('confirm-text').textContent = text;
  $('confirm-ok').textContent = ok;
  return new Promise((resolve) => {
    pending = resolve;
    $('confirm-dialog').showModal();
    $('confirm-cancel').focus();   // the safe answer is the one at hand
  });
}

export function initConfirm() {
  const dialog = $('confirm-dialog');
  $('confirm-ok').addEventListener('click', () => answer(true));
  $('confirm-cancel').addEventListener('click', () => answer(false));
  dialog.addEventListener('close', () => answer(false));
  dialog.addEventListener('click', (e) => { if (e.target === dialog) answer(false); });
}
