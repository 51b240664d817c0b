// The settings as the window keeps and saves them, the theme and the
// language, the end of the first-run wizard, imports, text exports and backups.
import * as bridge from '../bridge.js';
import { call_backend } from '../bridge.js';
import { translate, apply_language, hotkey_label, when as when_of } from '../lib/i18n.svelte.js';
import { theme, apply_theme } from '../lib/theme.svelte.js';
import { toasts, show_toast, run_command, error_text } from '../lib/shell.svelte.js';
import { win } from './state.svelte.js';
import { reload_library, load_backups } from './loading.js';
import { open_view } from './views.js';

export async function save(partial, success = translate('msg.saved')) {
  if (!win.settings_loaded) {
    try {
      win.settings = { ...(await call_backend('get_settings')), ...win.settings_changes, ...partial };
      win.settings_loaded = true;
    } catch (e) {
      win.settings_changes = { ...win.settings_changes, ...partial };
      win.settings = { ...win.settings, ...partial };
      show_toast(error_text(e), 'error');
      return undefined;
    }
  }
  win.settings = { ...win.settings, ...partial };
  const result = await run_command('set_settings', { settings: win.settings }, success ?? undefined);
  await reload_library();
  return result;
}

// ---- theme and language --------------------------------------------------------

export function apply_ui_theme(choice) {
  apply_theme(choice);
  bridge.window_set_theme(choice);
}

export function toggle_theme() {
  const next = theme.dark ? 'light' : 'dark';
  apply_ui_theme(next);
  save({ theme: next }, null);
}

export function apply_ui_language(code) {
  apply_language(code);
  bridge.window_set_title(translate('app.name'));
  const texts = {
    open: translate('tray.open'), quick: translate('tray.quick', { hotkey: hotkey_label(win.quick.hotkey) }),
    pause: translate('tray.pause'), report: translate('tray.report'), quit: translate('tray.quit'),
    tooltip: translate('app.name'),
  };
  call_backend('set_tray_texts', { texts }).catch(() => {});
}

export function choose_lang(code) {
  win.lang_menu = false;
  apply_ui_language(code);
  save({ ui_lang: code }, null);
}

// ---- imports, text exports and backups ---------------------------------------

export async function scan(chosen) {
  win.importing = { done: 0, total: 0 };
  if (chosen) await run_command('scan_existing', { places: chosen });
  else await run_command('scan_existing');
}

export async function make_backup() {
  const entry = await run_command('backup_now', {}, translate('msg.backupDone'));
  if (entry !== undefined) await load_backups();
}

// Every recognised text into its file; files that could not be written (a full
// disk) are counted with the first one's reason.
export async function export_texts() {
  const done = await run_command('export_all_texts', {});
  if (done === undefined) return;
  if (done.failed) show_toast(translate('msg.txtFailed', { n: done.written, m: done.failed, e: done.error }), 'error');
  else show_toast(translate('msg.txtWritten', { n: done.written }));
}

export function ask_restore(entry) {
  const at = when_of(entry.ts);
  win.confirm = {
    title: translate('set.restoreTitle', { when: at }),
    text: translate('set.restoreText'),
    ok: translate('set.restoreOk'),
    action: async () => {
      const done = await run_command('restore_backup', { name: entry.name });
      if (done === undefined) return;
      await reload_library();
      await load_backups();
      show_toast(translate('msg.restoredBackup', { when: at }));
    },
  };
}

// ---- first run -----------------------------------------------------------------

export async function finish_first_run(choice) {
  apply_ui_language(choice.ui_lang);
  save({ ui_lang: choice.ui_lang, capture: choice.capture, keep_days: choice.keep_days, autostart: choice.autostart, first_run_done: true }, null);
  win.first_run = false;
  toasts.wizard = false;
  open_view('all');
  if (choice.places?.length) {
    win.importing = { done: 0, total: 0 };
    try {
      await call_backend('scan_existing', { places: choice.places });
    } catch {
      // the import reports its own progress and end
    }
    show_toast(translate('welcome.started'));
  } else {
    // Recorded as offered, so the next start does not import the default places anyway.
    win.quiet_imports++;
    try {
      await call_backend('scan_existing', { places: [] });
    } catch {
      win.quiet_imports--;
    }
    show_toast(translate('welcome.ready'));
  }
}
