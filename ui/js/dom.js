// Small DOM helpers: elements built with their text always as text (never as markup), so
// every value from the server passes through text nodes or attributes only; lookups, show/hide.

export const $ = (id) => document.getElementById(id);

// h('p', {class: 'x', testid: 'y', onclick: fn}, 'text', child, ...)
export function h(tag, props = {}, ...children) {
  const el = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (value === undefined || value === null || value === false) continue;
    if (key === 'class') el.className = value;
    else if (key === 'text') el.textContent = value;
    else if (key === 'testid') el.dataset.testid = value;
    else if (key.startsWith('on') && typeof value === 'function') el.addEventListener(key.slice(2), value);
    else if (key in el && typeof value !== 'string') el[key] = value;   // checked, disabled, value...
    else el.setAttribute(key, value === true ? '' : String(value));
  }
  for (const child of children.flat()) {
    if (child === undefined || child === null || child === false) continue;
    el.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return el;
}

export function show(el, visible = true) {
  el.hidden = !visible;
}

// Sets text only when it changed, so that polling does not disturb selections or readers.
export function setText(el, text) {
  const value = text === undefined || text === null ? '' : String(text);
  if (el.textContent !== value) el.textContent = value;
}

// A web address the page may load or link to: http or https only.
export function safeHttpUrl(text) {
  if (typeof text !== 'string' || !text) return '';
  try {
    const url = new URL(text, location.href);
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : '';
  } catch {
    return '';
  }
}

// A thumbnail picture that gives way to the plain placeholder when it cannot be loaded.
function thumbImage(src) {
  const img = h('img', { src, alt: '', loading: 'lazy', referrerpolicy: 'no-referrer' });
  img.addEventListener('error', () => {
    img.parentElement?.classList.add('placeholder');
    img.remove();
  }, { once: true });
  return img;
}

// The address each thumbnail box shows, so that polling does not load the same picture again.
const thumbSources = new WeakMap();

// Shows the picture at `address` in a thumbnail box, or the plain placeholder when there is no
// usable address.
export function setThumb(box, address) {
  const src = safeHttpUrl(address);
  if (thumbSources.get(box) === src) return;
  thumbSources.set(box, src);
  box.replaceChildren(src ? thumbImage(src) : '');
  box.classList.toggle('placeholder', !src);
}

// Settings remembered in this browser; a browser that keeps no storage simply forgets them.
export function stored(key) {
  try {
    return localStorage.getItem(key) || '';
  } catch {
    return '';
  }
}

export function store(key, value) {
  try {
    if (value) localStorage.setItem(key, value);
    else localStorage.removeItem(key);
  } catch { /* not remembered */ }
}
