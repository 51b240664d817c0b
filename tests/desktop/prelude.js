// Helpers shared by the page probes. The scripts put this file between the
// probe's constants (PROBE, LAUNCHED, DEADLINE, PATIENCE) and its own steps,
// the two in one block (probe_file in scripts/headless-session.sh); nothing
// here runs at load.
//
// Waits have no fixed time, so that a slow machine only takes longer: a wait
// gives up after PATIENCE times the program's start as seen here (from
// LAUNCHED, when the script started it, to the page's bridge), and never
// after the step's DEADLINE (both in ms since the epoch).
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const raf = () => new Promise((r) => requestAnimationFrame(r));
// A frame drawn, and a moment for what it started.
const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 30)));

// Milliseconds left before the step's deadline.
const time_left = () => Math.max(0, DEADLINE - Date.now());
let started_ms = 0;
// Milliseconds one wait may take.
const patience = () => Math.min(time_left(), started_ms ? PATIENCE * started_ms : Infinity);

// The page's bridge, once its script has set it up; the main window's probe
// writes "started MS", the start it measured, for the script's own waits.
const page_bridge = async () => {
  while (!window.__mirelanta_page && time_left() > 0) await sleep(25);
  if (!started_ms) {
    started_ms = Math.max(1, Date.now() - LAUNCHED);
    if (window.__mirelanta?.label === 'main') await log(`started ${started_ms}`);
  }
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
const click = (el) => el.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
// The settings view, at its tab `tab`.
const open_settings_tab = async (tab) => {
  if (!$('.settings')) click($('.nav [data-view="settings"]'));
  if (!(await until(() => $(`.settings [data-tab="${tab}"]`)))) throw new Error('no settings view');
  click($(`.settings [data-tab="${tab}"]`));
};

// Whether `test` comes true within the probe's patience; a throw counts as not yet.
const until_within = async (test, ms) => {
  const end = Date.now() + ms;
  do {
    try { if (await test()) return true; } catch { /* not yet */ }
    await sleep(50);
  } while (Date.now() < end);
  return false;
};
const until = (test) => until_within(test, patience());
// The same for what waits on another part of the test (the other window's,
// the script's) rather than on the program: until the step's deadline.
const until_step = (test) => until_within(test, time_left());
// Like until, and a probe line "timeout WHAT" when it does not come true.
const until_logged = async (what, test) => {
  if (await until(test)) return true;
  await log('timeout ' + what);
  return false;
};
// "LABEL ok WHAT" or "LABEL fail WHAT": the scripts count and grep these.
const check = async (what, cond) => log_window(`${cond ? 'ok' : 'fail'} ${what}`);
const expect_until = async (what, test) => check(what, await until(test));
// The toasts shown from now on, in order. A plain toast goes after 3.5 s, so a
// check made after a slow wait would miss one that came and went meanwhile.
// A toast that repeats the text of the one showing changes nothing on screen,
// so it is not seen.
const watch_toasts = () => {
  const known = new Map($$('.toast').map((el) => [el, text(el)]));
  const seen = [];
  const note = () => {
    for (const el of $$('.toast')) {
      const t = text(el);
      if (t && known.get(el) !== t) { known.set(el, t); seen.push(t); }
    }
  };
  const observer = new MutationObserver(note);
  observer.observe(document.body, { childList: true, subtree: true, characterData: true });
  return { seen, some: (test) => seen.some(test), stop: () => observer.disconnect() };
};
// The page's half of a hand-shake: waits for the script's set_flag NAME.
const flag = async (name) => {
  if (await window.__mirelanta_page.call_backend('test_wait_flag', { name, timeout_ms: Math.max(1, time_left()) })) return;
  await log('timeout flag ' + name);
  throw new Error('no flag ' + name);
};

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

// The texts under `root` that do not show whole, as "text (why)": cut by their
// own box (an ellipsis) or by an ancestor that clips, past the window's side
// edges, or the words of a one-line control (a button, a tab of the list, a
// menu entry) wrapped onto a second line. A cut text whose tooltip holds it
// whole counts as shown while at least half of it shows. Texts inside `skip` (the user's own data: titles,
// names, paths) and texts not drawn are left out. An empty field's placeholder
// counts as its text.
const ONE_LINE = '.btn, .item, [role=menuitem], [role=menuitemradio], .list [role=tab]';
const cut_texts = (root = document.body, skip = '') => {
  const found = [];
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const words = node.data.replace(/\s+/g, ' ').trim();
    const el = node.parentElement;
    if (!words || !el || (skip && el.closest(skip)) || el.closest('[aria-hidden=true], .sr, option, select, textarea')) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const lines = [...range.getClientRects()].filter((r) => r.width > 0 && r.height > 0);
    if (!lines.length || getComputedStyle(el).visibility === 'hidden') continue;
    const left = Math.min(...lines.map((r) => r.left));
    const right = Math.max(...lines.map((r) => r.right));
    const why = [];
    const tooltip = (el.closest('[title]')?.title ?? '').replace(/\s+/g, ' ');
    // The nearest block box that holds the text.
    let box = el;
    while (box !== root && getComputedStyle(box).display === 'inline') box = box.parentElement;
    const in_tooltip = tooltip.includes(words) && box.clientWidth >= (right - left) / 2;
    if (getComputedStyle(box).overflowX !== 'visible' && box.scrollWidth > box.clientWidth + 1 && !in_tooltip) why.push('its box');
    for (let a = box.parentElement; a && a !== document.documentElement && !in_tooltip; a = a.parentElement) {
      if (getComputedStyle(a).overflowX === 'visible') continue;
      const r = a.getBoundingClientRect();
      if (right > r.right + 1 || left < r.left - 1) { why.push(`clipped by ${a.tagName.toLowerCase()}.${[...a.classList].filter((c) => !c.startsWith('svelte-')).join('.')}`); break; }
    }
    if (right > innerWidth + 1 || left < -1) why.push('past the window');
    const tops = new Set(lines.map((r) => Math.round(r.top)));
    if (tops.size > 1 && el.closest(ONE_LINE)?.contains(node)) why.push(`${tops.size} lines`);
    if (why.length) found.push(`${words.slice(0, 40)} (${why.join(', ')}; ${el.tagName.toLowerCase()}.${[...el.classList].filter((c) => !c.startsWith('svelte-')).join('.')})`);
  }
  // The placeholder of an empty one-line field, measured as the field would
  // scroll its text (the room a list's drop-down mark takes counts).
  for (const field of root.querySelectorAll('input[placeholder]')) {
    if (!field.placeholder || field.value !== '' || !field.getClientRects().length || getComputedStyle(field).visibility === 'hidden') continue;
    if (field.closest('[aria-hidden=true]') || (skip && field.closest(skip))) continue;
    field.value = field.placeholder;
    const over = field.scrollWidth - field.clientWidth;
    field.value = '';
    if (over > 1) found.push(`${field.placeholder.slice(0, 40)} (placeholder, ${over} px over; input.${[...field.classList].filter((c) => !c.startsWith('svelte-')).join('.')})`);
  }
  return found;
};
// Whether an element lies whole inside the window.
const inside_window = (el) => {
  const r = el.getBoundingClientRect();
  return r.left >= -0.5 && r.top >= -0.5 && r.right <= innerWidth + 0.5 && r.bottom <= innerHeight + 0.5;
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
  }));
  await check('screenshot ' + name, ok);
};
