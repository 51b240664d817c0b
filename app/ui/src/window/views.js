// Moving between the window's views, filters, tabs and sorts, and opening and
// closing the viewer over them.
import { tick } from 'svelte';
import { set_report_opener } from '../lib/shell.svelte.js';
import { win, reset_paging, select_first } from './state.svelte.js';
import { load_backups, on_search_input } from './loading.js';

export function open_view(next) {
  if (next === 'settings' && win.view !== 'settings') win.previous_view = win.view;
  win.view = next;
  win.filter = null;
  win.tab = 'all';
  win.sort_menu = false;
  reset_paging();
  select_first();
  if (next === 'settings') load_backups();
}

export function toggle_filter(kind, key) {
  win.filter = win.filter?.kind === kind && win.filter.key === key ? null : { kind, key };
  if (['settings', 'trash', 'expiring', 'cleanup'].includes(win.view)) win.view = 'all';
  reset_paging();
  select_first();
}

export const is_listed = (id) => win.list.some((s) => s.id === id);

export function set_tab(next) {
  win.tab = next;
  reset_paging();
}

export function set_sort(next) {
  win.sort = next;
  win.sort_menu = false;
  reset_paging();
}

export function toggle_stack(key) {
  win.opened = win.opened.includes(key) ? win.opened.filter((k) => k !== key) : [...win.opened, key];
}

export function open_report(text = '') {
  win.viewer = null;
  win.settings_tab = 'report';
  win.report_prefill = text;
  if (win.view !== 'settings') open_view('settings');
}
set_report_opener(open_report);

// ---- viewer --------------------------------------------------------------------

export function open_viewer(shot, mode = {}) {
  win.shot_menu = null;
  win.sel = { ...win.sel, selected: shot.id };
  win.viewer = { id: shot.id, region: false, text: false, blur: false, ...mode };
}

// The viewer moved to another shot. One the list leaves out (a blurred copy
// outside the folder shown) is shown in the list of every shot, without a
// search that leaves it out: the list changes with the shot, so the viewer
// never falls back to another one meanwhile. A save that ends after the
// viewer closed opens nothing.
export function viewer_to(id) {
  if (!win.viewer) return;
  win.viewer = { ...win.viewer, id };
  if (is_listed(id)) return;
  open_view('all');
  win.sel = { ...win.sel, selected: id };
  if (!is_listed(id)) on_search_input('');
}

export async function close_viewer() {
  const last = win.viewer?.id;
  win.viewer = null;
  if (last && win.list.some((s) => s.id === last)) {
    win.sel = { ...win.sel, selected: last };
    await tick();
    win.list_part?.scroll_to(last);
  }
}
