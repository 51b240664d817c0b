// Reading the library from the core: the lists, the similar stacks, the
// backups, and the text search.
import { call_backend, list_shots } from '../bridge.js';
import { translate } from '../lib/i18n.svelte.js';
import { show_toast, error_text } from '../lib/shell.svelte.js';
import { index_of, apply_shot_events } from '../lib/updates.js';
import { names_after } from '../lib/names.js';
import { painted } from '../lib/painted.js';
import { win, reset_paging, timed } from './state.svelte.js';

// At start the window draws the newest shots while the rest of a large library
// is on its way, so that its first cards come as soon in any library.
const HEAD = 240;

function take_shots(shots, partial) {
  win.shots = shots;
  win.event_index = index_of(shots);
  win.partial = partial;
}

// Asks of the folders and tags on their way.
let names_asked = 0;
let names_again = false;

async function load_names() {
  names_asked++;
  try {
    win.folders = await call_backend('list_folders');
    win.tags = await call_backend('list_tags');
  } finally {
    names_asked--;
    if (!names_asked && names_again) {
      names_again = false;
      schedule_names();
    }
  }
  if (win.filter?.kind === 'folder' && !win.folders.some((f) => f.id === win.filter.key)) win.filter = null;
  const lower = win.filter?.kind === 'tag' ? String(win.filter.key).toLowerCase() : null;
  if (lower !== null && !win.tags.some((t) => t.name.toLowerCase() === lower)) win.filter = null;
}

export async function reload_library() {
  try {
    if (!win.loaded) {
      const head = await list_shots(HEAD);
      take_shots(head, head.length === HEAD);
      await load_names();
      win.loaded = true;
      if (win.partial) {
        // Sending the whole list of a large library keeps the core busy, and the
        // window shows no frame meanwhile.
        await painted();
        take_shots(await list_shots(), false);
      }
    } else {
      take_shots(await list_shots(), false);
      await load_names();
    }
  } catch (e) {
    show_toast(translate('msg.loadFail', { e: error_text(e) }), 'error');
  }
  win.loaded = true;
  load_stacks();
}

// The folders and tags after shot events the page cannot count: one ask of
// both lists for the events of NAMES_WAIT ms, never while another is on its
// way (each is a pass over the library in the core, some 60 ms at 100,000 shots).
const NAMES_WAIT = 100;
let names_timer = null;
function schedule_names() {
  if (names_asked) names_again = true;
  else names_timer ??= setTimeout(() => {
    names_timer = null;
    load_names().catch(() => {
      // the lists stay as they were until the next change or reload
    });
  }, NAMES_WAIT);
}

// Shot events ({kind: "added"|"updated", shot}) taken into the list; answers
// the shots added. The side bar's folders and tags follow them: counted here
// when shots only gained folders or tags, else asked for again.
export function take_shot_events(batch) {
  const { shots: next, added, filed } = timed('events', () => apply_shot_events(win.shots, batch, win.event_index));
  if (next !== win.shots) win.shots = next;
  if (added.length) schedule_stacks();
  if (filed.length) {
    const names = names_after(win.folders, win.tags, filed);
    if (names) {
      win.folders = names.folders;
      win.tags = names.tags;
    }
    // An answer on its way may not hold these shots yet: one more ask follows it.
    if (!names || names_asked) schedule_names();
  }
  return added;
}

// A shot the window made itself (a blurred copy) joins the list at once, as
// its "shot-added" would, without reading a large library again.
export function take_new_shot(shot) {
  take_shot_events([{ kind: 'added', shot }]);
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
