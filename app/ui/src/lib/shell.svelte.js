// Operations every view of the main window shares: running a command with a
// toast for its outcome, showing a toast, and the text of an error.
import { call_backend } from '../bridge.js';
import { translate, hotkey_label } from './i18n.svelte.js';
import { error_text_with } from './errors.js';

export const error_text = (error) => error_text_with(translate, error, hotkey_label);

// At most one toast; `wizard` is true while the first-run wizard shows (its
// error toasts offer no report), `open_report` is set by the library window.
export const toasts = $state({ current: null, wizard: false });
let open_report = null;
export const set_report_opener = (fn) => { open_report = fn; };

export function show_toast(text, kind = 'ok', action = null) {
  let act = action;
  if (kind === 'error' && !act && !toasts.wizard && open_report) {
    const opener = open_report;
    act = { label: translate('rep.toastBtn'), run: () => opener(text) };
  }
  const id = Math.random();
  toasts.current = { id, text: String(text), kind, action: act };
  const ms = act ? 8000 : kind === 'error' ? 7000 : 3500;
  setTimeout(() => {
    if (toasts.current?.id === id) toasts.current = null;
  }, ms);
}

// The toast's action: the toast goes first, then the action runs.
export function run_toast_action() {
  const action = toasts.current?.action;
  toasts.current = null;
  action?.run();
}

// Resolves with the result, or undefined after a failure (shown as an error
// toast), so that a failed command changes nothing on the page.
export async function run_command(name, args, success) {
  let result;
  try {
    result = await call_backend(name, args);
  } catch (error) {
    show_toast(error_text(error), 'error');
    return undefined;
  }
  if (success) show_toast(typeof success === 'function' ? success(result) : success);
  return result;
}
