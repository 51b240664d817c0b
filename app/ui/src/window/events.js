// The core's events, and the window's start: what it reads first and what
// it listens to.
import * as bridge from '../bridge.js';
import { call_backend, on_backend_event } from '../bridge.js';
import { translate, app_label } from '../lib/i18n.svelte.js';
import { toasts, show_toast, error_text } from '../lib/shell.svelte.js';
import { frame_batcher } from '../lib/updates.js';
import { pictures_painted } from '../lib/painted.js';
import { win, shots_phrase, select_first } from './state.svelte.js';
import { reload_library, load_stacks, take_shot_events } from './loading.js';
import { open_view, open_report } from './views.js';
import { apply_ui_theme, apply_ui_language } from './settings.js';
import { on_window_blur } from './menus.js';

// Shots noticed while the window was hidden are read again when it shows.
let stale = false;
// "shot-added" events of imported files since the last import's end: when the
// window took every shot the import added, its list is already the library's.
let imported_seen = 0;
let select_after_reload = null;
const hidden = () => globalThis.document?.visibilityState === 'hidden';

const shot_events = frame_batcher((batch) => {
  for (const shot of take_shot_events(batch)) announce(shot);
});

function announce(shot) {
  if (shot.source !== 'clipboard' && shot.source !== 'browser') return;
  win.sel = { ...win.sel, selected: shot.id };
  show_toast(translate(shot.source === 'clipboard' ? 'msg.newShot' : 'msg.browserShot', { app: app_label(shot.app) }));
}

function on_shot_event(kind, shot) {
  if (kind === 'added' && shot?.source === 'import') imported_seen++;
  if (hidden()) {
    stale = true;
    shot_events.drop();
    if (kind === 'added' && (shot?.source === 'clipboard' || shot?.source === 'browser')) select_after_reload = shot.id;
    return;
  }
  shot_events.push({ kind, shot });
}

async function on_visible() {
  if (hidden() || !stale) return;
  stale = false;
  await reload_library();
  if (select_after_reload && win.by_id.has(select_after_reload)) win.sel = { ...win.sel, selected: select_after_reload };
  select_after_reload = null;
}

async function notice(n, key, hint_key, button_key, target) {
  const text = translate(key, { n, shots: shots_phrase(n) });
  let shown = false;
  try {
    shown = await call_backend('system_notice', {
      title: translate('app.name'), body: text + ' ' + translate(hint_key), button: translate(button_key), view: target,
    });
  } catch {
    shown = false;
  }
  if (shown === true) return;
  if (target === 'cleanup' && win.view === 'cleanup') return;
  show_toast(text, 'info', { label: translate(button_key), run: () => open_view(target) });
}

function subscriptions() {
  return [
    ['shot-added', (e) => on_shot_event('added', e.payload)],
    ['import-progress', (e) => { win.importing = e.payload; }],
    ['import-done', async (e) => {
      win.importing = null;
      const added = e.payload?.added ?? 0;
      const seen = imported_seen;
      imported_seen = 0;
      // Reading a large library again would hold the window for a second;
      // only an event the window missed makes it read the list again.
      if (hidden()) stale = true;
      else if (seen < added) await reload_library();
      if (win.quiet_imports > 0 && added === 0) {
        win.quiet_imports--;
        return;
      }
      // Files left out (a full disk, a file that is no picture): the first reason.
      const failed = e.payload?.error;
      if (failed) show_toast(translate('msg.importFailed', { n: added, e: error_text(failed) }), 'error');
      else show_toast(added > 0 ? translate('msg.imported', { n: added }) : translate('msg.importedNone'));
    }],
    ['library-changed', () => (hidden() ? (stale = true) : reload_library())],
    ['stacks-changed', () => load_stacks()],
    ['shot-updated', (e) => on_shot_event('updated', e.payload)],
    ['ocr-progress', (e) => { win.ocr = e.payload; }],
    ['settings-changed', (e) => {
      const lang_before = win.settings.ui_lang;
      win.settings = { ...win.settings, ...(e.payload ?? {}) };
      apply_ui_theme(win.settings.theme);
      // The wizard's language is on screen but saved only at its end: another
      // save (the theme button) sends the stored one, which must not undo it.
      if (!win.first_run || win.settings.ui_lang !== lang_before) apply_ui_language(win.settings.ui_lang);
    }],
    // {"tray": false}: no tray shows the icon, so the hint must not point to it.
    ['close-hint', (e) => { win.close_hint = e.payload?.tray === false ? 'no-tray' : 'tray'; }],
    ['expiry-notice', (e) => notice(Number(e.payload), 'notice.tomorrow', 'notice.hint', 'list.view', 'expiring')],
    ['cleanup-notice', (e) => notice(Number(e.payload), 'notice.cleanup', 'notice.cleanupHint', 'clean.start', 'cleanup')],
    ['open-view', async (e) => {
      await reload_library();
      if (e.payload === 'report') open_report();
      else open_view(String(e.payload));
    }],
  ];
}

// ---- start ---------------------------------------------------------------------

let stops = [];

async function start() {
  await reload_library();
  // One failing call shows its error; the others and the subscriptions still go on.
  let failed = null;
  const ask = async (call, apply) => {
    try {
      apply(await call());
    } catch (e) {
      failed ??= e;
    }
  };
  await ask(() => call_backend('get_settings'), (s) => {
    win.settings = { ...s, ...win.settings_changes };
    win.settings_loaded = true;
    apply_ui_theme(s.theme);
    apply_ui_language(s.ui_lang);
    win.first_run = s.first_run_done === false;
    toasts.wizard = win.first_run;
  });
  await ask(() => call_backend('library_dir'), (d) => { win.lib_dir = d; });
  await ask(() => call_backend('import_places'), (p) => { win.places = p; });
  win.version = await bridge.app_version();
  await ask(() => call_backend('ocr_status'), (o) => { win.ocr = o; });
  await ask(() => call_backend('ocr_langs'), (l) => { win.ocr_langs = l; });
  // A page loaded anew records no hotkey: a grab let go for an earlier page's recorder is taken again.
  await ask(() => call_backend('pause_hotkey', { paused: false }), () => {});
  await ask(() => call_backend('quick_status'), (q) => { win.quick = q; });
  if (failed !== null) show_toast(error_text(failed), 'error');
  if (win.shots.length && win.sel.selected === null) select_first();
  for (const [name, handler] of subscriptions()) stops.push(await on_backend_event(name, handler));
  stops.push(await bridge.window_on_resized(async () => { win.maximised = await bridge.window_is_maximized(); }));
  stops.push(await on_backend_event('capture-error', (e) => {
    show_toast(translate('msg.captureFail', { e: error_text(e.payload) }), 'error');
  }));
  document.documentElement.dataset.ready = 'true';
  // The quick panel's drawing at start waits for this window's, so that the
  // two do not share the web process meanwhile.
  await pictures_painted(document.documentElement);
  bridge.window_drawn();
}

// Run when the window is mounted; answers what undoes it.
export function mount_window() {
  bridge.window_is_maximized().then((m) => { win.maximised = m; });
  document.addEventListener('visibilitychange', on_visible);
  window.addEventListener('blur', on_window_blur);
  start();
  return () => {
    for (const stop of stops) stop();
    document.removeEventListener('visibilitychange', on_visible);
    window.removeEventListener('blur', on_window_blur);
  };
}
