// Which shots hold the search box's text. A shot's haystack (list.js:
// haystack_of) is the lower-cased join, by spaces, of its application and that
// application's label, its title, its file name, its long date, its size, its
// tags (with "#") and its folders' names; a text matches when it is a part of
// it. A text without spaces lies within one of those parts, so the shots of
// the core's table (lib/shot_table.js) are looked at part by part: the titles
// and file names of a table in one string, the other parts once per distinct
// value. That keeps a keystroke short and the memory small in a large library;
// shots from events, and texts with spaces, take the whole haystack.
import { haystack_of, file_name } from './list.js';

const lower = (v) => (v === null || v === undefined ? '' : String(v)).toLowerCase();
const is_table_shot = (shot) => shot?.t !== undefined && typeof shot.i === 'number';

// `ctx`: app_label, title_of, long_date, folder_name (of one language and one
// set of folder names: make a new search when they change).
export function text_search(ctx) {
  const of_events = new WeakMap();
  const indexes = new WeakMap();
  const dates = new Map();

  // Many shots share a day: its long date is formatted once.
  const long_date = (ts) => {
    const day = new Date(ts).setHours(0, 0, 0, 0);
    let text = dates.get(day);
    if (text === undefined) dates.set(day, (text = ctx.long_date(ts)));
    return text;
  };
  const parts = { ...ctx, long_date };

  // Tags and folder names, lower-cased once.
  const tag_texts = new Map(), folder_texts = new Map();
  const tag_text = (tag) => {
    let text = tag_texts.get(tag);
    if (text === undefined) tag_texts.set(tag, (text = lower('#' + tag)));
    return text;
  };
  const folder_text = (id) => {
    let text = folder_texts.get(id);
    if (text === undefined) folder_texts.set(id, (text = lower(ctx.folder_name(id) ?? '')));
    return text;
  };

  function haystack(shot) {
    let h = of_events.get(shot);
    if (h === undefined) of_events.set(shot, (h = haystack_of(shot, parts)));
    return h;
  }

  // A table's titles and file names in one string, where its shot i takes
  // own[at[i], at[i + 1]); its days and sizes as indexes into short lists.
  function index_of(t) {
    let x = indexes.get(t);
    if (x) return x;
    const n = t.count;
    const texts = [];
    const at = new Int32Array(n + 1);
    const day = new Int32Array(n), size = new Int32Array(n);
    const days = [], day_at = new Map(), sizes = [], size_at = new Map();
    let length = 0;
    // The shots of a table mostly share a few days: the day of the previous
    // shot is checked before a date is made.
    let day_from = 1, day_to = 0, day_i = -1;
    for (let i = 0; i < n; i++) {
      const shot = t.shots[i];
      // The file name column holds what follows the path's last "/".
      const own = lower(ctx.title_of(shot)) + ' ' + lower(file_name(t.name[i])) + '\n';
      texts.push(own);
      at[i] = length;
      length += own.length;
      const ts = t.ts[i];
      if (!(ts >= day_from && ts < day_to)) {
        const date = long_date(ts);
        if (!day_at.has(date)) day_at.set(date, days.push(lower(date)) - 1);
        day_i = day_at.get(date);
        day_from = new Date(ts).setHours(0, 0, 0, 0);
        const next = new Date(day_from);
        next.setDate(next.getDate() + 1);
        day_to = next.getTime();
      }
      day[i] = day_i;
      const dims = `${shot.width}×${shot.height}`;
      if (!size_at.has(dims)) size_at.set(dims, sizes.push(lower(dims)) - 1);
      size[i] = size_at.get(dims);
    }
    at[n] = length;
    // Each application with its label, as the haystack starts.
    const apps = t.apps.map((app) => lower(app) + ' ' + lower(ctx.app_label(app)));
    x = { own: texts.join(''), at, day, size, days, sizes, apps };
    indexes.set(t, x);
    return x;
  }

  // The shots of table `t` whose title and file name hold `q` (no line
  // break), as marks by place.
  function own_marks(t, q) {
    const x = index_of(t);
    const marks = new Uint8Array(t.count);
    for (let from = x.own.indexOf(q), i = 0; from >= 0; from = x.own.indexOf(q, x.at[i])) {
      while (x.at[i + 1] <= from) i++;
      marks[i] = 1;
      i++;
    }
    return marks;
  }

  // The shots of table `t` that hold `q` (no spaces), as marks by place.
  function table_marks(t, q) {
    const x = index_of(t);
    const marks = own_marks(t, q);
    const app_hit = t.apps.map((app) => lower(app).includes(q) || lower(ctx.app_label(app)).includes(q));
    const day_hit = x.days.map((d) => d.includes(q));
    const size_hit = x.sizes.map((s) => s.includes(q));
    for (let i = 0; i < t.count; i++) {
      if (app_hit[t.app[i]] || day_hit[x.day[i]] || size_hit[x.size[i]]) marks[i] = 1;
    }
    for (const [i, tags] of t.tags_at) if (tags.some((tag) => tag_text(tag).includes(q))) marks[i] = 1;
    for (const [i, ids] of t.folders_at) if (ids.some((id) => folder_text(id).includes(q))) marks[i] = 1;
    return marks;
  }

  // The whole haystack of shot i of table t (list.js: haystack_of), made of
  // the table's parts, which are lower-cased one by one: a space between
  // them ends any context the lower-casing looks at.
  function table_haystack(t, i) {
    const x = index_of(t);
    let h = x.apps[t.app[i]] + ' ' + x.own.slice(x.at[i], x.at[i + 1] - 1) + ' ' + x.days[x.day[i]] + ' ' + x.sizes[x.size[i]];
    const tags = t.tags_at.size ? t.tags_at.get(i) : undefined;
    if (tags) for (const tag of tags) h += ' ' + tag_text(tag);
    const ids = t.folders_at.size ? t.folders_at.get(i) : undefined;
    if (ids) for (const id of ids) h += ' ' + folder_text(id);
    return h;
  }

  // Whether a shot of the core's table is marked by `marks_of(t, q)`; other
  // shots answer `other(shot)`.
  function by_table(q, marks_of, other = () => false) {
    const found = new WeakMap();
    // A list walks a table's shots one after another.
    let last = null, last_marks = null;
    return (shot) => {
      const t = shot.t;
      if (t !== last) {
        if (!is_table_shot(shot)) return other(shot);
        last_marks = found.get(t);
        if (!last_marks) found.set(t, (last_marks = marks_of(t, q)));
        last = t;
      }
      return last_marks[shot.i] === 1;
    };
  }

  return {
    // Made ahead while the page is idle, so that the first keystroke finds it.
    prepare(shot) {
      if (is_table_shot(shot)) index_of(shot.t);
      else haystack(shot);
    },
    // Whether a shot holds `q` (lower-cased, trimmed, not empty).
    matcher(q) {
      if (q.includes(' ') || q.includes('\n')) {
        // Most such texts lie within a title and file name ("за послуги №
        // 12"): those shots are found from the table. Of the others, every
        // piece between the spaces lies within one part: those that hold them
        // all are looked at whole.
        const pieces = q.split(/[ \n]/).filter(Boolean).map((piece) => this.matcher(piece));
        const own = q.includes('\n') ? () => false : by_table(q, own_marks);
        const whole = (shot) => (is_table_shot(shot) ? table_haystack(shot.t, shot.i) : haystack(shot)).includes(q);
        return (shot) => own(shot) || (pieces.every((holds) => holds(shot)) && whole(shot));
      }
      return by_table(q, table_marks, (shot) => haystack(shot).includes(q));
    },
  };
}
