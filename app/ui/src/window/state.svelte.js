// The main window's state: the lists from the core, the view and its filters,
// the selection, the open menus and dialogs, and what is worked out from them.
// One window per page, so one instance that the window's operations share.
import { untrack } from 'svelte';
import {
  ui, translate, app_label, day_label, format_long_date, compare_text,
} from '../lib/i18n.svelte.js';
import * as L from '../lib/list.js';
import * as S from '../lib/selection.js';
import { text_search } from '../lib/search.js';

export const DEFAULT_SETTINGS = {
  cleanup_day: 5, keep_days: 14, capture: true, imported_once: true, ocr_langs: ['ukr', 'eng', 'rus'],
  export_txt: true, export_dir: '', theme: 'system', autostart: true, tray_hint: false, ui_lang: '',
  expiry_notify: true, quick_hotkey: 'Ctrl+Alt+V',
};

// Names of the recognition languages the settings offer.
export const OCR_LANG_NAMES = {
  ukr: 'Українська', eng: 'English', deu: 'Deutsch', spa: 'Español', fra: 'Français', ita: 'Italiano', rus: 'Русский',
};

// A probe of a test run may time the list's work: it sets the sink.
export function timed(name, work) {
  const sink = globalThis.__mirelanta_timing;
  if (!sink) return work();
  const t = performance.now();
  const out = work();
  sink(name, performance.now() - t);
  return out;
}

// The last list before the search box and what it was made of.
let last_base = null;
// The navigation's counts of the last list, kept along with the shot events.
let last_counts = null;
// The library's summary, kept along with the shot events too.
let last_summary = null;

// The window's list as last made: what the cards drawn were taken from.
let last_list = null;

// Each keystroke's list narrows the one before when it can.
const searched = L.search_lists();

// The window's list of its base: the search box's, or the stacks folded.
function searched_or_folded(w, base) {
  const q = L.search_key(w.search);
  if (!q) {
    return L.fold_stacks(base, {
      view: w.view, filter: w.filter, stack_similar: w.settings.stack_similar, stacks: w.stacks, opened: w.opened,
    });
  }
  return searched(base, q, w.hits, search_of());
}

class WindowState {
  // Lists from the core, replaced whole on change (never deep-proxied).
  shots = $state.raw([]);
  folders = $state.raw([]);
  tags = $state.raw([]);
  stacks_result = $state.raw(null);
  loaded = $state(false);
  // Only the newest shots are held yet (at start, while a large library comes):
  // the counts wait for the whole list.
  partial = $state(false);
  settings = $state.raw({ ...DEFAULT_SETTINGS });
  // Until `get_settings` answered, the page's object holds defaults only and is never sent.
  settings_loaded = false;
  // Changes made before the settings could be read: kept for the first save.
  settings_changes = {};
  ocr = $state.raw(null);
  importing = $state.raw(null);

  view = $state('today');
  filter = $state.raw(null);
  tab = $state('all');
  sort = $state('new');
  search = $state('');
  hits = $state.raw(new Set());
  search_busy = $state(false);
  limit = $state(L.PAGE);
  // The list's content box ({ width, height }) as last laid out: how many cards are in sight.
  list_size = null;
  opened = $state.raw([]);
  sel = $state.raw(S.EMPTY);

  sort_menu = $state(false);
  lang_menu = $state(false);
  shot_menu = $state.raw(null);
  picker = $state.raw(null);
  nav_menu = $state.raw(null);
  renaming = $state.raw(null);
  new_folder = $state(null);
  confirm = $state.raw(null);
  close_hint = $state(false);  // false, or 'tray' / 'no-tray': the hint is shown, in that variant

  quick = $state.raw({ hotkey: 'Ctrl+Alt+V', ok: true, error: null });
  first_run = $state(false);
  maximised = $state(false);
  lib_dir = $state('');
  places = $state.raw([]);
  version = $state('');
  ocr_langs = $state.raw([]);
  backups = $state.raw([]);
  settings_tab = $state('general');
  previous_view = $state('all');
  report_prefill = $state('');
  viewer = $state.raw(null);

  search_box = $state(null);
  list_part = $state(null);

  // Imports of nothing whose end is not announced.
  quiet_imports = 0;

  // ---- derived -----------------------------------------------------------------

  // The ids of `shots`, kept along with events, so that a burst needs no new
  // index per frame; `by_id` reads it (a new one whenever the list changes).
  event_index = new Map();
  by_id = $derived.by(() => {
    void this.shots;
    const index = this.event_index;
    return { get: (id) => index.get(id), has: (id) => index.has(id) };
  });
  folder_by_id = $derived(new Map(this.folders.map((f) => [f.id, f])));
  stacks = $derived(L.stack_index(this.stacks_result?.stacks));

  // A new language or a renamed folder makes the search anew.
  hay_epoch = $derived(ui.lang + '\u0000' + this.folders.map((f) => f.id + ':' + f.name).join('\u0001'));

  // The list before the search box: kept while only the search changes.
  // Shots added to the last list (a new shot, a blurred copy, an import) are
  // merged into it; anything else walks the whole library again.
  base_list = $derived.by(() => {
    const shots = this.shots;
    const o = {
      view: this.view, filter: this.filter, tab: this.tab, sort: this.sort, time: L.clock(), app_label, compare_text,
      lang: ui.lang,
    };
    const list = timed('base', () => L.view_list_grown(last_base, shots, o) ?? L.view_list(shots, o));
    last_base = { shots, o, list };
    return list;
  });
  list = $derived.by(() => {
    const base = this.base_list;
    return (last_list = timed('list', () => searched_or_folded(this, base)));
  });
  list_ids = $derived(timed('ids', () => this.list.map((s) => s.id)));
  counts = $derived.by(() => {
    if (this.partial) return {};
    last_counts = timed('counts', () => L.nav_counts_kept(last_counts, this.shots, L.clock()));
    return last_counts.counts;
  });
  summary = $derived.by(() => {
    if (this.partial) return null;
    last_summary = timed('summary', () => L.summary_kept(last_summary, this.shots));
    return last_summary.summary;
  });
  selected_index = $derived(this.sel.selected === null ? -1 : this.list.findIndex((s) => s.id === this.sel.selected));
  selected_shot = $derived(this.selected_index >= 0 ? this.list[this.selected_index] : null);
  plain_trash = $derived(this.view === 'trash' && !this.filter);
  body_view = $derived(this.first_run ? 'first-run' : this.view === 'settings' ? 'settings' : this.view === 'cleanup' ? 'cleanup' : 'list');

  paging = $state(0);
}

export const win = new WindowState();

export const title_of = (shot) => L.title_of(shot, { translate, app_label });
export const keep_text = (shot) => L.keep_text(shot, { translate, day_label });
export const shots_phrase = (n) => translate('n.shots', { n });

// The search of one language and one set of folder names (lib/search.js).
let search = null;
let search_key = null;
export function search_of() {
  if (search_key !== win.hay_epoch) {
    search_key = win.hay_epoch;
    search = text_search({
      app_label, title_of, long_date: format_long_date, folder_name: (id) => win.folder_by_id.get(id)?.name ?? '',
    });
  }
  return search;
}

// The list changed (or may have): the cards in sight first, keeping those that stay.
export function reset_paging() {
  const before = last_list;
  const limit = L.limit_after(before, win.list, win.limit, win.list_size);
  if (limit !== win.limit) win.limit = limit;
  win.paging++;
}

export function list_resized(size) {
  win.list_size = size;
}

// The end of the drawn cards came near.
export function more_cards() {
  win.limit = L.next_limit(win.limit);
}

export function select_first() {
  win.sel = { ...S.clear(win.sel), selected: win.list[0]?.id ?? null };
}

// The window's effects; called while the window is set up.
export function window_effects() {
  // Paging: far enough to draw the selected shot, whenever another shot is
  // selected. Shots arriving above a selection that stays (an import's burst)
  // do not push the limit down to it, which would draw thousands of cards.
  let paged_for = null;
  $effect(() => {
    const key = win.paging + ':' + win.sel.selected;
    if (key === paged_for) return;
    paged_for = key;
    const next = L.limit_for_selection(untrack(() => win.limit), win.selected_index);
    if (next !== untrack(() => win.limit)) win.limit = next;
  });

  // After every change of the list the search is made ready while the page is idle.
  let idle_job = null;
  $effect(() => {
    const all = win.shots;
    const prepared = search_of();
    cancel_idle(idle_job);
    let i = 0;
    const step = (deadline) => {
      const until = performance.now() + 8;
      while (i < all.length && (deadline?.timeRemaining ? deadline.timeRemaining() > 1 || deadline.didTimeout : performance.now() < until)) {
        prepared.prepare(all[i++]);
        if (deadline?.didTimeout && performance.now() > until) break;
      }
      if (i < all.length) idle_job = request_idle(step, true);
    };
    idle_job = request_idle(step);
    return () => cancel_idle(idle_job);
  });
}

// The first slice waits for an idle moment (at most 2 s; 300 ms without idle
// callbacks), the next ones follow at once.
function request_idle(fn, next = false) {
  if (globalThis.requestIdleCallback) return { idle: requestIdleCallback(fn, { timeout: 2000 }) };
  return { timer: setTimeout(fn, next ? 0 : 300) };
}
function cancel_idle(job) {
  if (job?.idle !== undefined) cancelIdleCallback(job.idle);
  if (job?.timer !== undefined) clearTimeout(job.timer);
}
