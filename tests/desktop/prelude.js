// Helpers shared by the page probes. The scripts put this file between
// `const PROBE = {...}` and a probe's own steps, the two in one block
// (probe_file in scripts/headless-session.sh); nothing here runs at load.
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const raf = () => new Promise((r) => requestAnimationFrame(r));
// A frame drawn, and a moment for what it started.
const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 30)));

// The page's bridge, once its script has set it up (10 s at most).
const page_bridge = async () => {
  for (let i = 0; i < 400 && !window.__mirelanta_page; i++) await sleep(25);
  return window.__mirelanta_page;
};

// The program's reply to a command as it travels: "1" + JSON, "0" + error,
// "2"/"3" + the token of a large answer. It comes as the message of the
// rejected postMessage promise.
const raw_reply = (name, args = {}) => window.webkit.messageHandlers.mirelanta
  .postMessage(JSON.stringify([name, args])).then(() => '', (e) => String(e?.message));

// One line of the probe's output; log_window starts it with the window's
// label ("main", "quick") for the probes that run in both windows.
const log = (line) => window.__mirelanta_page.call_backend('test_probe', { line: String(line) });
const log_window = (line) => log(`${window.__mirelanta.label} ${line}`);

// A probe's last line when a step throws; quit ends the program too, for the
// scripts that wait for it to end.
const probe_error = async (e, quit = false) => {
  const b = window.__mirelanta_page;
  await b?.call_backend('test_probe', { line: 'probe-error ' + e });
  if (quit) await b?.call_backend('quit_app');
};

// ---- working the page as a user would ------------------------------------
const $ = (s, root = document) => root.querySelector(s);
const $$ = (s, root = document) => [...root.querySelectorAll(s)];
const text = (el) => (el ? el.textContent.replace(/\s+/g, ' ').trim() : '');
const button = (label, root = document) => $$('button', root).find((x) => text(x) === label);
const key = (k, o = {}, target = document.activeElement ?? document.body) =>
  target.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...o }));
const type_into = (input, value) => {
  input.focus();
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
};

// Whether `test` comes true within `ms`; a throw counts as not yet.
const until = async (test, ms = 10000) => {
  for (let t = 0; t < ms; t += 50) {
    try { if (await test()) return true; } catch { /* not yet */ }
    await sleep(50);
  }
  return false;
};
// "LABEL ok WHAT" or "LABEL fail WHAT": the scripts count and grep these.
const check = async (what, cond) => log_window(`${cond ? 'ok' : 'fail'} ${what}`);
const expect_until = async (what, test, ms) => check(what, await until(test, ms));

// What an <img> shows: an element given a new address keeps showing the
// picture it loaded last until the new one has loaded, so its `src` alone does
// not say what is on screen. watch_pictures() starts keeping that record.
const shown_pictures = new WeakMap();
const watch_pictures = () => document.addEventListener('load', (e) => {
  if (e.target instanceof HTMLImageElement) shown_pictures.set(e.target, e.target.currentSrc);
}, true);
const painted = (img) => (img.complete && img.naturalWidth > 0 ? img.currentSrc : shown_pictures.get(img) ?? '');
// Whether a picture address is the shot's file or its thumbnail.
const picture_of = (src, shot) => {
  if (!shot) return false;
  const path = decodeURIComponent(String(src).replace(/[?#].*$/, ''));
  return [shot.path, shot.thumb].some((p) => p && (p.startsWith('data:') ? src === p : path.endsWith(p)));
};

const shots = () => window.__mirelanta_page.call_backend('list_shots');
const shot = async (id) => (await shots()).find((s) => s.id === id);

// A screenshot by the script: ask, then wait for its answer, the file
// shoot-NAME.png in the thumbnail folder PROBE.thumbs.
const shoot = async (name) => {
  await frame();
  await sleep(400);
  await log_window('shoot ' + name);
  const ok = await until(() => new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(true);
    img.onerror = () => resolve(false);
    img.src = window.__mirelanta_page.file_url(`${PROBE.thumbs}/shoot-${name}.png`) + '?' + Math.random();
  }), 20000);
  await check('screenshot ' + name, ok);
};
