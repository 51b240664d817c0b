// The page's one way to the native core: commands, events, file URLs, dialogs
// and the operations on its own window. Inside the program the web view provides
// `window.__mirelanta`; in an ordinary browser every call is refused, so the
// page can still be looked at during development.

import { shots_of_tables } from './lib/shot_table.js';

const native = globalThis.__mirelanta;

export const in_app = native !== undefined && native !== null;

export const is_quick_window = in_app
  ? native.label === 'quick'
  : globalThis.location?.search?.includes('quick') ?? false;

// The desktop's preferred interface languages, most wanted first (the web
// view itself tells only one).
export const preferred_languages = in_app ? [...(native.languages ?? [])] : [];

const outside = (what) => Promise.reject(`ERR:no_backend|${what}`);

// Resolves with the command's JSON result; rejects with the core's error text.
export function call_backend(name, args) {
  if (!in_app) return outside(name);
  return native.invoke(name, args ?? {});
}

// Resolves with every listed shot, newest first: what `list_shots` answers,
// read from the core's shot table (lib/shot_table.js); with `first`, only the
// first that many.
export async function list_shots(first) {
  const tables = first === undefined
    ? await call_backend('list_shot_table')
    : await call_backend('list_shot_table', { first });
  return shots_of_tables(tables);
}

// Resolves with the function that ends the subscription. The handler receives
// {event, payload}.
export function on_backend_event(name, handler) {
  if (!in_app) return Promise.resolve(() => {});
  const id = native.listen(name, handler);
  return Promise.resolve(() => native.unlisten(id));
}

const FILE_ORIGIN = 'mirelanta-file://localhost';

// Every path segment is encoded on its own, so a "/" inside a name can never
// turn into a separator; the core refuses encoded separators anyway.
export function file_url(path) {
  const text = String(path ?? '');
  return FILE_ORIGIN + text.split('/').map(encodeURIComponent).join('/');
}

export function thumb_url(shot) {
  const thumb = String(shot?.thumb ?? '');
  return thumb.startsWith('data:') ? thumb : file_url(thumb);
}

// Resolves with the chosen folder, or null.
export function pick_folder(start, title) {
  if (!in_app) return Promise.resolve(null);
  return native.op('pick_folder', { start: start ?? '', title: title ?? '' });
}

// Resolves with a list of paths; cancelled gives [].
export async function pick_images(title, filter_name) {
  if (!in_app) return [];
  const picked = await native.op('pick_images', { title: title ?? '', filter: filter_name ?? '' });
  return Array.isArray(picked) ? picked : picked ? [picked] : [];
}

export function app_version() {
  return Promise.resolve(in_app ? native.version : '0.0.0');
}

// The web engine's version as the core knows it: WebKitGTK's user agent names
// none of its own.
export const web_engine_version = in_app ? String(native.engine ?? '') : '';

// Operations on the current window.
const op = (name, args) => (in_app ? native.op(name, args ?? {}) : Promise.resolve(null));

export const window_minimize = () => op('minimize');
export const window_toggle_maximize = () => op('toggle_maximize');
export const window_close = () => op('close');
export const window_start_dragging = () => op('start_dragging');
export const window_is_maximized = async () => (in_app ? Boolean(await op('is_maximized')) : false);
export const window_set_theme = (theme) =>
  op('set_theme', { theme: theme === 'light' || theme === 'dark' ? theme : null }).catch(() => null);
export const window_set_title = (title) => op('set_title', { title: String(title ?? '') }).catch(() => null);
// The window looks again at what is under the pointer, as after a move of it.
export const window_look_under_pointer = () => op('look_under_pointer').catch(() => null);
// Tooltips on or off (off while a menu or a dialog is open).
export const window_show_tooltips = (shown) => op('tooltips', { shown: Boolean(shown) }).catch(() => null);
// The page is drawn: a hidden window drawn out of sight at start is let go.
export const window_drawn = () => op('drawn').catch(() => null);

// Told after every change of the window's size.
export function window_on_resized(handler) {
  return on_backend_event('mirelanta:resized', handler);
}
