// Operations every view of the main window shares: running a command with a
// toast for its outcome, showing a toast, and the text of an error.
import { call_backend } from '../bridge.js';
import { translate, hotkey_label } from './i18n.svelte.js';
import { error_text_with, error_path } from './errors.js';

export const error_text = (error) => error_text_with(translate, error, hotkey_label);
export { error_path };

// At most one toast; `wizard` is true while the first-run wizard shows (its
// error toasts offer no report), `open_report` is set by the library window.
export const toasts = $state({ current: null, wizard: false });
let open_report = null;
export const set_report_opener = (fn) => { open_report = fn; };

// `path`: the whole path of the file a failure concerns, shown with the text
// so that the user can select and copy it.
let timer = null;
export function show_toast(text, kind = 'ok', action = null, path = '') {
  let act = action;
  if (kind === 'error' && !act && !toasts.wizard && open_report) {
    const opener = open_report;
    act = { label: translate('rep.toastBtn'), run: () => opener(text) };
  }
  const ms = act ? 8000 : kind === 'error' ? 7000 : 3500;
  toasts.current = { id: Math.random(), text: String(text), kind, action: act, path, ms };
  arm(toasts.current);
}

function arm(toast) {
  clearTimeout(timer);
  timer = setTimeout(() => {
    if (toasts.current?.id === toast.id) toasts.current = null;
  }, toast.ms);
}

// A toast stays while the pointer is over it or the focus is in it (its path
// being read or copied), and has its whole time again after.
export function hold_toast(held) {
  if (!toasts.current) return;
  if (held) clearTimeout(timer);
  else arm(toasts.current);
}

// A failure as an error toast: its text in the page's words, with the path it
// concerns when it names one.
export const show_error = (error) => show_toast(error_text(error), 'error', null, error_path(error));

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
    show_error(error);
    return undefined;
  }
  if (success) show_toast(typeof success === 'function' ? success(result) : success);
  return result;
}
