// The pointer on cards, the shot and navigation menus and the picker.
import { day_label } from '../lib/i18n.svelte.js';
import * as S from '../lib/selection.js';
import { picker_point } from '../lib/geometry.js';
import { win } from './state.svelte.js';
import { open_viewer } from './views.js';
import {
  copy, recognize, pin, set_receipt, reveal, open_external, trash, restore, purge,
} from './shots.js';

// ---- pointer on cards ----------------------------------------------------------

export function card_click(shot, e) {
  const keys = { shift: e.shiftKey, ctrl: e.ctrlKey || e.metaKey };
  win.sel = S.click(win.sel, win.list_ids, shot.id, keys);
}

export function card_check(shot, e) {
  win.sel = S.check(win.sel, win.list_ids, shot.id, { shift: e.shiftKey });
}

export function card_open(shot) {
  if (!win.sel.mode) open_viewer(shot);
}

export function card_menu(shot, e) {
  e.preventDefault();
  const many = win.sel.mode && win.sel.picked.includes(shot.id) && win.sel.picked.length > 1;
  const ids = many ? win.sel.picked.slice() : [shot.id];
  if (!win.sel.mode) win.sel = { ...win.sel, selected: shot.id };
  close_menus();
  win.shot_menu = { x: e.clientX, y: e.clientY, shot, ids };
}

export function pick_day(group) {
  const cut = win.list.length > win.limit;
  win.sel = S.pick_many(win.sel, S.day_ids(group, win.list, cut, day_label));
}

export function pick_all() {
  win.sel = S.all_picked(win.sel, win.list_ids) ? { ...win.sel, picked: [] } : S.pick_many(win.sel, win.list_ids);
}

// ---- menus, picker -------------------------------------------------------------
// Menus open at the pointer or below their button; each is moved inside the
// window by its drawn size (lib/inside_window.js).

export function close_menus() {
  win.sort_menu = false;
  win.lang_menu = false;
  win.shot_menu = null;
  win.picker = null;
  win.nav_menu = null;
}

export function open_picker(kind, ids, at) {
  win.shot_menu = null;
  win.picker = { ...picker_point(at.left, at.bottom), kind, ids, q: '' };
}

// Choosing an entry closes the menu first, then runs the operation.
export function menu_run(fn) {
  win.shot_menu = null;
  fn();
}

// The shot menu's operations on the shots it was opened for.
export const menu_actions = (m) => ({
  view: () => open_viewer(m.shot),
  copy: () => copy(m.shot),
  recognize: () => recognize(m.ids),
  region: () => open_viewer(m.shot, { region: true, text: true }),
  text: () => open_viewer(m.shot, { text: true }),
  blur: () => open_viewer(m.shot, { blur: true }),
  pin: (on) => pin(m.ids, on),
  folder: () => open_picker('folder', m.ids, { left: m.x, bottom: m.y - 4 }),
  tag: () => open_picker('tag', m.ids, { left: m.x, bottom: m.y - 4 }),
  receipt: (on) => set_receipt(m.ids, on),
  reveal: () => reveal(m.shot),
  external: () => open_external(m.shot),
  trash: () => trash(m.ids),
  restore: () => restore(m.ids),
  purge: () => purge(m.ids),
});

export function open_nav_menu(kind, key, e) {
  e.preventDefault();
  close_menus();
  win.nav_menu = { x: e.clientX, y: e.clientY, kind, key };
}

// Menus close on any click elsewhere; clicks inside a menu keep it.
export function on_window_click(e) {
  if (e.target instanceof Element && e.target.closest('.flyout, [data-menu-button]')) return;
  close_menus();
}

export function on_window_blur() {
  win.shot_menu = null;
  win.nav_menu = null;
}
