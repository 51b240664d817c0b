// The window's keyboard: the first rule that applies takes the key.
import * as S from '../lib/selection.js';
import { win } from './state.svelte.js';
import { on_search_input } from './loading.js';
import { open_viewer } from './views.js';
import { copy, trash, purge } from './shots.js';

function in_input(target) {
  return target instanceof HTMLElement && (target.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName));
}

export function on_keydown(e) {
  if (win.first_run) return;
  if (win.picker || win.nav_menu) {
    if (e.key === 'Escape') { win.picker = null; win.nav_menu = null; }
    return;
  }
  if (win.shot_menu) {
    if (e.key === 'Escape') win.shot_menu = null;
    return;
  }
  if (win.confirm) {
    if (e.key === 'Escape') win.confirm = null;
    return;
  }
  if (win.close_hint) {
    if (e.key === 'Escape') win.close_hint = false;
    return;
  }
  if (in_input(e.target)) {
    if (e.key === 'Escape') {
      on_search_input('');
      e.target.blur();
    }
    return;
  }
  if (win.view === 'settings' || win.view === 'cleanup' || win.viewer) return;
  const ctrl = e.ctrlKey || e.metaKey;
  const listed = win.selected_shot !== null;
  if (e.key === 'Escape') {
    win.sort_menu = false;
    win.lang_menu = false;
    win.sel = S.clear(win.sel);
  } else if (e.key === 'Delete') {
    const ids = S.targets(win.sel, listed);
    if (!ids.length) return;
    e.preventDefault();
    if (win.plain_trash) purge(ids);
    else trash(ids);
  } else if (ctrl && e.code === 'KeyC') {
    if (listed && !win.sel.mode) {
      e.preventDefault();
      copy(win.selected_shot);
    }
  } else if (e.key === 'Enter' || e.key === ' ') {
    if (listed && !win.sel.mode) {
      e.preventDefault();
      open_viewer(win.selected_shot);
    }
  } else if (ctrl && e.code === 'KeyF') {
    e.preventDefault();
    win.search_box?.focus();
  }
}
