// Reading the library from the core: the lists, the similar stacks, the
// backups, and the text search.
import { call_backend } from '../bridge.js';
import { translate } from '../lib/i18n.svelte.js';
import { show_toast, error_text } from '../lib/shell.svelte.js';
import { index_of } from '../lib/updates.js';
import { win, reset_paging } from './state.svelte.js';

export async function reload_library() {
  try {
    win.shots = await call_backend('list_shots');
    win.event_index = index_of(win.shots);
    win.folders = await call_backend('list_folders');
    win.tags = await call_backend('list_tags');
    if (win.filter?.kind === 'folder' && !win.folders.some((f) => f.id === win.filter.key)) win.filter = null;
    const lower = win.filter?.kind === 'tag' ? String(win.filter.key).toLowerCase() : null;
    if (lower !== null && !win.tags.some((t) => t.name.toLowerCase() === lower)) win.filter = null;
  } catch (e) {
    show_toast(translate('msg.loadFail', { e: error_text(e) }), 'error');
  }
  win.loaded = true;
  load_stacks();
}

export async function load_stacks() {
  try {
    win.stacks_result = await call_backend('similar_stacks');
  } catch {
    // the old stacks stay
  }
}

let stacks_timer = null;
export function schedule_stacks() {
  clearTimeout(stacks_timer);
  stacks_timer = setTimeout(load_stacks, 600);
}

export async function load_backups() {
  try {
    win.backups = await call_backend('list_backups');
  } catch {
    win.backups = [];
  }
}

// Text search through the core, 40 ms after the last change.
let search_timer = null;
export function on_search_input(text) {
  win.search = text;
  reset_paging();
  const q = text.trim();
  clearTimeout(search_timer);
  if (!q) {
    if (win.hits.size) win.hits = new Set();
    win.search_busy = false;
    return;
  }
  win.search_busy = true;
  search_timer = setTimeout(async () => {
    let ids = [];
    try {
      ids = await call_backend('search_text', { query: q });
    } catch {
      ids = [];
    }
    if (win.search.trim() === q) {
      // The same hits again leave the list as it is (no second pass over it).
      if (ids.length !== win.hits.size || ids.some((id) => !win.hits.has(id))) win.hits = new Set(ids);
      win.search_busy = false;
    }
  }, 40);
}
