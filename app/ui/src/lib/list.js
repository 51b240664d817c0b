// The library window's list: which shots a view, filter, tab and search take,
// their order, the folding of similar stacks, day groups, navigation counts and
// the keep line and ring of a shot. Pure functions over plain arrays, written
// for 100,000 shots: one pass where one pass is enough.

export const DAY_MS = 86_400_000;

export const NAV_VIEWS = ['new', 'today', 'week', 'all', 'pinned', 'trash', 'cleanup'];
export const TABS = ['all', 'text', 'receipts', 'chats', 'errors'];
export const SORTS = ['new', 'old', 'size', 'app'];

export const CHAT_APPS = new Set(['Telegram', 'Viber', 'WhatsApp', 'Messenger', 'Signal', 'Slack', 'Teams', 'Discord', 'Skype']);

const APP_COLORS = {
  Chrome: '#3c78d8', Edge: '#0f7bd8', Firefox: '#e66000', Telegram: '#2a9fd8', Viber: '#7360f2',
  WhatsApp: '#25a35a', Excel: '#1d7044', Word: '#2b5797', PowerPoint: '#c43e1c', Outlook: '#0f6cbd',
  'Провідник': '#c69a19', 'Ножиці': '#c239b3', Claude: '#d97757', 'Знімки екрана': '#6b6b6b',
  'Робочий стіл': '#8a6d3b', 'Завантаження': '#3a7d7c', 'Зображення': '#5b6b9a',
};

// Every other label takes the accent colour.
export const app_color = (label) => APP_COLORS[label] ?? 'var(--accent)';

export const FOLDER_PALETTE = ['#3c78d8', '#038387', '#107c10', '#c19c00', '#ca5010', '#d13438', '#c239b3', '#8764b8', '#69797e'];

export const is_trashed = (shot) => shot.trashed !== null && shot.trashed !== undefined;

// `now` and the local midnight of today, so that a list is computed against one instant.
export function clock(now = Date.now()) {
  const d = new Date(now);
  d.setHours(0, 0, 0, 0);
  return { now, midnight: d.getTime() };
}

// Whether a shot belongs to a view; trash takes exactly the shots in the trash.
export function view_matches(view, shot, { now, midnight }) {
  if (view === 'trash') return is_trashed(shot);
  if (is_trashed(shot)) return false;
  switch (view) {
    case 'new': return shot.source !== 'import' && now - shot.added < DAY_MS;
    case 'today': return shot.ts >= midnight;
    case 'week': return now - shot.ts < 7 * DAY_MS;
    case 'all': return true;
    case 'pinned': return Boolean(shot.pinned);
    case 'expiring': return shot.days_left !== null && shot.days_left !== undefined && shot.days_left <= 2 && !shot.guarded;
    case 'cleanup': return Boolean(shot.cleanup);
    default: return false;
  }
}

// Counts of the navigation's seven views, in one pass (the same predicates as
// view_matches).
export function nav_counts(shots, time) {
  const counts = { new: 0, today: 0, week: 0, all: 0, pinned: 0, trash: 0, cleanup: 0 };
  tally(counts, shots, time, { added: Infinity, ts: Infinity });
  return counts;
}

// Adds `shots` to `c`; `edge` keeps the oldest `added` counted in "new" and the
// oldest `ts` counted in "week": the first to leave them as time goes on.
function tally(c, shots, { now, midnight }, edge) {
  const week = now - 7 * DAY_MS;
  for (const s of shots) {
    if (s.trashed !== null && s.trashed !== undefined) {
      c.trash++;
      continue;
    }
    c.all++;
    if (s.source !== 'import' && now - s.added < DAY_MS) {
      c.new++;
      if (s.added < edge.added) edge.added = s.added;
    }
    if (s.ts >= midnight) c.today++;
    if (s.ts > week) {
      c.week++;
      if (s.ts < edge.ts) edge.ts = s.ts;
    }
    if (s.pinned) c.pinned++;
    if (s.cleanup) c.cleanup++;
  }
}

// nav_counts kept along with the shot events: {shots, time, counts, edge}.
// Given the result for the list that `shots` grew from by shot events, only
// the added shots are counted (an import into 100,000 shots is counted frame
// by frame), unless the clock has since taken a counted shot out of "new" or
// "week", or passed midnight: then every shot is counted again.
export function nav_counts_kept(prev, shots, time) {
  const g = !prev ? null : prev.shots === shots ? { from: shots, added: [] } : grown.get(shots);
  const counts = { new: 0, today: 0, week: 0, all: 0, pinned: 0, trash: 0, cleanup: 0 };
  const edge = { added: Infinity, ts: Infinity };
  if (g && g.from === prev.shots && time.midnight === prev.time.midnight && time.now >= prev.time.now &&
      prev.edge.added > time.now - DAY_MS && prev.edge.ts > time.now - 7 * DAY_MS) {
    Object.assign(counts, prev.counts);
    Object.assign(edge, prev.edge);
    tally(counts, g.added, time, edge);
  } else {
    tally(counts, shots, time, edge);
  }
  return { shots, time, counts, edge };
}

// Shots not in the trash: their number, total size, the expiring ones, and the
// applications by count (most first, ties in order of first appearance).
export function library_summary(shots) {
  return summary_kept(null, shots).summary;
}

// library_summary kept along with the shots an event adds (an import brings
// them in batches): from an earlier answer `prev` ({shots, summary, ...}) only
// the added shots are counted, instead of the whole library each batch. The
// same summary as library_summary gives; anything but added shots counts anew.
export function summary_kept(prev, shots) {
  const g = !prev ? null : prev.shots === shots ? { from: shots, added: [] } : grown.get(shots);
  if (!g || g.from !== prev.shots) return summary_counted(shots);
  if (!g.added.length) return prev;
  const next = { ...prev, shots, apps: new Map(prev.apps), order: prev.order.slice() };
  for (const s of g.added) summary_add(next, s);
  next.summary = summary_of(next);
  return next;
}

function summary_counted(shots) {
  const state = { shots, count: 0, bytes: 0, expiring: 0, apps: new Map(), order: [] };
  for (const s of shots) {
    if (is_trashed(s)) continue;
    summary_tally(state, s);
    const app = state.apps.get(s.app);
    if (app) app.count++;
    else {
      state.apps.set(s.app, { count: 1, ts: s.ts });
      state.order.push(s.app);
    }
  }
  state.summary = summary_of(state);
  return state;
}

function summary_tally(state, s) {
  state.count++;
  state.bytes += Number(s.bytes) || 0;
  if (s.days_left !== null && s.days_left !== undefined && s.days_left <= 2 && !s.guarded) state.expiring++;
}

// An added shot goes after every listed shot of its time or newer (the core's
// order, see lib/updates.js): it comes before an application's first shot only
// when it is newer than that shot, and so the order of first appearance needs
// no positions, only each application's first time.
function summary_add(state, s) {
  if (is_trashed(s)) return;
  summary_tally(state, s);
  const app = state.apps.get(s.app);
  if (app && !(s.ts > app.ts)) {
    state.apps.set(s.app, { ...app, count: app.count + 1 });
    return;
  }
  if (app) state.order.splice(state.order.indexOf(s.app), 1);
  state.apps.set(s.app, { count: (app?.count ?? 0) + 1, ts: s.ts });
  let at = 0;
  while (at < state.order.length && !(s.ts > state.apps.get(state.order[at]).ts)) at++;
  state.order.splice(at, 0, s.app);
}

function summary_of(state) {
  const order = state.order.map((app, i) => ({ app, count: state.apps.get(app).count, i }));
  order.sort((a, b) => b.count - a.count || a.i - b.i);
  return {
    count: state.count, bytes: state.bytes, expiring: state.expiring,
    apps: order.map(({ app, count: n }) => ({ app, count: n })),
  };
}

export function file_name(path) {
  const text = String(path ?? '');
  return text.slice(Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\')) + 1);
}

const without_extension = (name) => {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
};

// The shot's title; without one, the file name for an imported shot, else
// "Screenshot from <app>".
export function title_of(shot, { translate, app_label }) {
  if (shot.title) return shot.title;
  if (shot.source === 'import') return without_extension(file_name(shot.path));
  return translate('shot.from', { app: app_label(shot.app) });
}

// What a search box text is compared with, lower-cased.
export function haystack_of(shot, { app_label, title_of: title, long_date, folder_name }) {
  const parts = [shot.app, app_label(shot.app), title(shot), file_name(shot.path), long_date(shot.ts),
    `${shot.width}×${shot.height}`];
  for (const tag of shot.tags ?? []) parts.push('#' + tag);
  for (const id of shot.folders ?? []) parts.push(folder_name(id) ?? '');
  return parts.join(' ').toLowerCase();
}

// Stack of each member id.
export function stack_index(stacks) {
  const index = new Map();
  for (const stack of stacks ?? []) for (const id of stack.ids ?? []) index.set(id, stack);
  return index;
}

export const stack_key = (stack) => stack.ids[0];

// Members that are known and not in the trash.
export function stack_shown_count(stack, by_id) {
  let n = 0;
  for (const id of stack.ids) {
    const s = by_id.get(id);
    if (s && !is_trashed(s)) n++;
  }
  return n;
}

// The copies of a stack that can still be removed.
export function stack_copies(stack, by_id) {
  return (stack.copies ?? []).filter((id) => {
    const s = by_id.get(id);
    return s && !is_trashed(s);
  });
}

// Whether `list` already stands in the order `before` gives (a stable sort
// would then change nothing): the core sends newest first.
function in_order(list, before) {
  for (let i = 1; i < list.length; i++) if (before(list[i], list[i - 1]) < 0) return false;
  return true;
}

function sorted(list, sort, app_label, compare_text) {
  if (sort === 'new' && in_order(list, (a, b) => b.ts - a.ts)) return list;
  const copy = list.slice();
  switch (sort) {
    case 'old': return copy.sort((a, b) => a.ts - b.ts);
    case 'size': return copy.sort((a, b) => b.bytes - a.bytes);
    case 'app': {
      // The collator runs once per distinct application, not per comparison.
      const labels = [...new Set(copy.map((s) => s.app))].map((app) => [app, app_label(app)]);
      labels.sort((a, b) => compare_text(a[1], b[1]));
      const rank = new Map();
      labels.forEach(([app, label], i) => {
        const prev = i > 0 ? labels[i - 1] : null;
        rank.set(app, prev && compare_text(prev[1], label) === 0 ? rank.get(prev[0]) : i);
      });
      return copy.sort((a, b) => rank.get(a.app) - rank.get(b.app) || b.ts - a.ts);
    }
    default: return copy.sort((a, b) => b.ts - a.ts);
  }
}

// Whether a shot belongs to the view (or "all" under a filter), filter and tab.
function view_test({ view, filter, tab, time }) {
  const base = filter ? 'all' : view;
  const tag_key = filter?.kind === 'tag' ? String(filter.key).toLowerCase() : null;
  return (s) => {
    if (!view_matches(base, s, time)) return false;
    if (filter) {
      if (filter.kind === 'app' && s.app !== filter.key) return false;
      if (filter.kind === 'folder' && !(s.folders ?? []).includes(filter.key)) return false;
      if (tag_key !== null && !(s.tags ?? []).some((t) => t.toLowerCase() === tag_key)) return false;
    }
    if (tab === 'chats' && !CHAT_APPS.has(s.app)) return false;
    if (tab === 'text' && !s.has_text) return false;
    if (tab === 'receipts' && !s.receipt) return false;
    if (tab === 'errors' && !s.error) return false;
    return true;
  };
}

// The shots of a view (or "all" under a filter), filter and tab, in the order
// of the sort: the list before the search box and the stacks. A keystroke
// only narrows it (search_list), so the window keeps it between keys.
export function view_list(shots, o) {
  const takes = view_test(o);
  const picked = [];
  for (const s of shots) if (takes(s)) picked.push(s);
  // The sort is stable, so sorting before the search leaves the same order
  // as sorting what the search kept.
  return sorted(picked, o.sort, o.app_label, o.compare_text);
}

// Lists that are an earlier list with shots added in the core's order, as the
// shot events make them (lib/updates.js): list -> {from, added}.
const grown = new WeakMap();
export const note_grown = (list, from, added) => {
  grown.set(list, { from, added });
};

// The comparison of a sort; with `sorted`'s stable sort the same order.
function sort_order(sort, app_label, compare_text) {
  switch (sort) {
    case 'old': return (a, b) => a.ts - b.ts;
    case 'size': return (a, b) => b.bytes - a.bytes;
    case 'app': {
      const labels = new Map();
      const label = (app) => {
        let text = labels.get(app);
        if (text === undefined) labels.set(app, (text = app_label(app)));
        return text;
      };
      return (a, b) => Math.sign(compare_text(label(a.app), label(b.app))) || b.ts - a.ts;
    }
    default: return (a, b) => b.ts - a.ts;
  }
}

// view_list of `shots` when they are those of an earlier call `prev` (its
// {shots, o, list}) or a few shots added to them: the few are merged
// into its list instead of the whole library being walked and sorted again.
// The same list as view_list gives; null when it cannot tell (other shots,
// another view, filter, tab, sort or language, another day, the clock back).
export function view_list_grown(prev, shots, o) {
  if (!prev) return null;
  // The same shots asked for again take nothing new.
  const g = prev.shots === shots ? { from: shots, added: [] } : grown.get(shots);
  if (!g || g.from !== prev.shots) return null;
  const p = prev.o;
  if (p.view !== o.view || p.filter !== o.filter || p.tab !== o.tab || p.sort !== o.sort ||
      p.app_label !== o.app_label || p.compare_text !== o.compare_text || p.lang !== o.lang ||
      p.time.midnight !== o.time.midnight || !(o.time.now >= p.time.now)) return null;
  const takes = view_test(o);
  // As time goes on a shot can leave "new" and "week", never join them.
  const base = o.filter ? 'all' : o.view;
  const aging = base === 'new' || base === 'week';
  let old = prev.list;
  if (aging && o.time.now !== p.time.now) {
    old = old.filter(takes);
    if (old.length === prev.list.length) old = prev.list;
  }
  const sort = sort_order(o.sort, o.app_label, o.compare_text);
  // A tie of the sort keeps the shots' order: newest time first, then a shot
  // stored earlier before a later one, so a new shot after an old one of its time.
  const fresh = g.added.filter(takes).sort((a, b) => sort(a, b) || b.ts - a.ts);
  if (!fresh.length) return old;
  const after = (s, x) => {
    const c = sort(s, x);
    return c > 0 || (c === 0 && x.ts >= s.ts);
  };
  if (fresh.length > 64) return merged(fresh, old, after);
  return inserted(old, fresh, after);
}

// `fresh` (in order) put into the sorted `list`; `after(s, x)`: a shot s of
// `fresh` goes after x. Each place is found by halving; the shots before the
// first place are copied as one piece and the rest taken one by one into the
// same array, so that a few shots into 100,000 cost one copy and no pieces
// left for the collector (an import's batches come while the window draws).
export function inserted(list, fresh, after) {
  let out = null;
  let j = 0;
  for (const s of fresh) {
    let lo = j, hi = list.length;
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (after(s, list[mid])) lo = mid + 1;
      else hi = mid;
    }
    if (out === null) out = list.slice(0, lo);
    else for (let k = j; k < lo; k++) out.push(list[k]);
    out.push(s);
    j = lo;
  }
  if (out === null) return list.slice();
  for (let k = j; k < list.length; k++) out.push(list[k]);
  return out;
}

// Two sorted lists as one; `after(s, x)`: a shot s of `first` goes after x of `second`.
function merged(first, second, after) {
  const out = [];
  let j = 0;
  for (const s of first) {
    while (j < second.length && after(s, second[j])) out.push(second[j++]);
    out.push(s);
  }
  while (j < second.length) out.push(second[j++]);
  return out;
}

// The search box's text of a list.
export const search_key = (search) => String(search ?? '').trim().toLowerCase();

// A walk of less than 1/FEW_WALKED of the list is a narrowed search's.
const FEW_WALKED = 8;

// The shots of `base` (a view_list) that the search's text `q` (search_key,
// not empty) takes: a hit of the core's text search, or a haystack that holds
// it (`matcher`, lib/search.js). `from`, what an earlier call over the same
// base and hits kept for a part of `q`, is walked instead of the base: a text
// holds its parts, so it takes only shots they took. When it keeps every shot
// of the list it walked, that list itself is the answer, so that the window
// need not draw anything anew.
export function search_list(base, q, { hits, matcher }, from = null) {
  const walked = from ?? base;
  const holds = matcher(q, walked.length * FEW_WALKED < base.length);
  // The haystack first: it is a mark looked up, the hit a string hashed.
  const takes = hits?.size ? (s) => holds(s) || hits.has(s.id) : holds;
  // Nothing is copied while every shot is taken.
  const n = walked.length;
  let i = 0;
  while (i < n && takes(walked[i])) i++;
  if (i === n) return walked;
  const out = walked.slice(0, i);
  for (i++; i < n; i++) if (takes(walked[i])) out.push(walked[i]);
  return out;
}

// search_list for one keystroke after another: the last search's list is kept,
// and a text that holds the last one walks only what that one kept, when the
// base, the hits and the search (lib/search.js) are the same.
export function search_lists() {
  let last = null;
  return (base, q, hits, search) => {
    const narrows = last && last.base === base && last.hits === hits && last.search === search && q.includes(last.q);
    const list = search_list(base, q, { hits, matcher: (text, few) => search.matcher(text, few) }, narrows ? last.list : null);
    last = { base, hits, search, q, list };
    return list;
  };
}

// Similar stacks folded to their first shot in the list, except the opened
// ones; not in a search or the plain trash.
export function fold_stacks(list, o) {
  const plain_trash = o.view === 'trash' && !o.filter;
  if (o.stack_similar === false || plain_trash || !o.stacks?.size) return list;
  const opened = new Set(o.opened ?? []);
  const seen = new Set();
  return list.filter((s) => {
    const stack = o.stacks.get(s.id);
    if (!stack) return true;
    const key = stack_key(stack);
    if (opened.has(key)) return true;
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

// The list as the window shows it: view (or "all" under a filter), filter, tab,
// sort, then the search or the stack folding.
export function build_list(shots, o) {
  const q = search_key(o.search);
  const base = view_list(shots, o);
  return q ? search_list(base, q, o) : fold_stacks(base, o);
}

// Day groups of the drawn entries; one group without a heading when the order
// is not by time or the view is today without a filter.
export function group_by_day(entries, { sort, view, filter, day_label }) {
  if (sort === 'size' || sort === 'app' || (view === 'today' && !filter)) {
    return entries.length ? [{ label: null, items: entries }] : [];
  }
  const groups = [];
  let current = null;
  for (const s of entries) {
    const label = day_label(s.ts);
    if (!current || current.label !== label) {
      current = { label, items: [] };
      groups.push(current);
    }
    current.items.push(s);
  }
  return groups;
}

// ---- paging ----------------------------------------------------------------------

export const PAGE = 60;

// A card's least width and height and the grid's gap, as the list's style
// sheet draws them; never fewer first cards than MIN_FIRST, so that a small
// library is drawn whole at once.
const CARD_W = 220, CARD_H = 170, GAP = 12, MIN_FIRST = 24;

// The cards drawn first after the list changed: the rows that fit the list's
// content box and one more (a page while its size is unknown). The rest follow
// on the next frame, so that a keystroke's frame makes only the cards in sight.
export function first_page(size) {
  if (!(size?.width > 0 && size?.height > 0)) return PAGE;
  const columns = Math.max(1, Math.floor((size.width + GAP) / (CARD_W + GAP)));
  const rows = Math.ceil(size.height / (CARD_H + GAP)) + 1;
  return Math.min(PAGE, Math.max(MIN_FIRST, columns * rows));
}

// The limit after the list changed from `before` (drawn up to `limit`) to
// `after`: the cards at its head that stay where they were are kept, since
// drawing them again costs nothing, and first_page more come at most. A key
// that leaves the list as it was changes nothing drawn.
export function limit_after(before, after, limit, size) {
  const first = first_page(size);
  if (!before || !after) return first;
  const n = Math.min(limit, before.length, after.length);
  let same = 0;
  while (same < n && before[same] === after[same]) same++;
  // Every drawn card the same: nothing to do.
  if (same === Math.min(limit, before.length) && same === Math.min(limit, after.length)) return limit;
  return Math.max(same, first);
}

// The limit after `limit` when the list's end comes near: up to the next whole page.
export const next_limit = (limit) => (Math.floor(limit / PAGE) + 1) * PAGE;

// The limit that draws the selected entry at `index`.
export const limit_for_selection = (limit, index) => (index >= limit ? index + PAGE : limit);

// ---- keep time -------------------------------------------------------------------

// The day counts are plural records of their own: the word for "days" takes
// the case its preposition asks for ("in 14 Tagen").
export function keep_text(shot, { translate, day_label }) {
  if (is_trashed(shot)) {
    if (shot.trash_left === null || shot.trash_left === undefined) {
      return translate('keep.trashedSince', { day: day_label(shot.trashed, true) });
    }
    if (shot.trash_left === 0) return translate('keep.trashToday');
    return translate('keep.trashLeft', { n: shot.trash_left });
  }
  if (shot.pinned) return translate('keep.pinned');
  if (shot.folders?.length) return translate('keep.folder');
  if (shot.tags?.length) return translate('keep.tag');
  if (shot.days_left === null || shot.days_left === undefined) return translate('keep.forever');
  if (shot.guarded) return translate(shot.days_left === 0 ? 'keep.receiptReview' : 'keep.receipt');
  if (shot.days_left === 0) return translate('keep.today');
  return translate('keep.left', { n: shot.days_left });
}

export const RING_LENGTH = 69.1;

export function ring_color(shot) {
  const forever = shot.days_left === null || shot.days_left === undefined;
  if (forever || shot.guarded) return 'success';
  return shot.days_left <= 2 ? 'caution' : 'accent';
}

// The keep ring of a card: colour, arc as the dash pattern, and what stands in
// the middle.
export function keep_ring(shot, keep_days) {
  const forever = shot.days_left === null || shot.days_left === undefined;
  const share = forever ? 1 : Math.max(0.05, Math.min(1, shot.days_left / Math.max(1, Number(keep_days) || 0)));
  const arc = (RING_LENGTH * share).toFixed(1);
  return { color: ring_color(shot), arc, dash: `${arc} ${RING_LENGTH}`, star: forever, days: forever ? null : shot.days_left };
}
