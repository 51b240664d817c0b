// Which shots hold the search box's text. A shot's haystack (list.js:
// haystack_of) is the lower-cased join, by spaces, of its application and that
// application's label, its title, its file name, its long date, its size, its
// tags (with "#") and its folders' names; a text matches when it is a part of
// it. The shots of the core's table (lib/shot_table.js) keep their haystacks
// in one string per table, so that a keystroke is one search through a few
// long strings and the memory is one string per thousand shots; shots from
// events keep their own.
import { haystack_of, file_name } from './list.js';

const lower = (v) => (v === null || v === undefined ? '' : String(v)).toLowerCase();
const is_table_shot = (shot) => shot?.t !== undefined && typeof shot.i === 'number';

// Ends each shot's haystack in a table's string. The core's answers never
// hold it; a text that does is looked for shot by shot.
const END = '\u0000';
// A table's string is searched whole once more than 1/FEW of its shots were asked about.
const FEW = 8;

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

  // Parts that many shots share, lower-cased once.
  const texts = new Map();
  const once = (key, make) => {
    let text = texts.get(key);
    if (text === undefined) texts.set(key, (text = lower(make())));
    return text;
  };

  function haystack(shot) {
    let h = of_events.get(shot);
    if (h === undefined) of_events.set(shot, (h = haystack_of(shot, parts)));
    return h;
  }

  // The haystacks of a table's shots in one string, where shot i takes
  // hay[at[i], at[i + 1] - 1) and END follows. Each part is lower-cased on
  // its own: the space between two parts ends any context that lower-casing
  // looks at, so the join is the same as the haystack's.
  function index_of(t) {
    let x = indexes.get(t);
    if (x) return x;
    const n = t.count;
    const apps = t.apps.map((app) => lower(app) + ' ' + lower(ctx.app_label(app)));
    // The pieces of all haystacks, joined once.
    const pieces = [];
    const at = new Int32Array(n + 1);
    const put = (text) => {
      pieces.push(text);
      return text.length;
    };
    // The shots of a table mostly share a few days and sizes: those of the
    // previous shot are checked before a text is made.
    let day_from = 1, day_to = 0, day = '';
    let w = -1, h = -1, size = '';
    let length = 0;
    for (let i = 0; i < n; i++) {
      const ts = t.ts[i];
      if (!(ts >= day_from && ts < day_to)) {
        day = once('d' + long_date(ts), () => long_date(ts));
        day_from = new Date(ts).setHours(0, 0, 0, 0);
        const next = new Date(day_from);
        next.setDate(next.getDate() + 1);
        day_to = next.getTime();
      }
      if (t.width[i] !== w || t.height[i] !== h) {
        w = t.width[i];
        h = t.height[i];
        size = once(`s${w}×${h}`, () => `${w}×${h}`);
      }
      at[i] = length;
      // The file name column holds what follows the path's last "/".
      length += put(apps[t.app[i]]) + put(' ') + put(lower(ctx.title_of(t.shots[i]))) + put(' ') +
        put(lower(file_name(t.name[i]))) + put(' ') + put(day) + put(' ') + put(size);
      const tags = t.tags_at.size ? t.tags_at.get(i) : undefined;
      if (tags) for (const tag of tags) length += put(' ') + put(once('#' + tag, () => '#' + tag));
      const folders = t.folders_at.size ? t.folders_at.get(i) : undefined;
      if (folders) for (const id of folders) length += put(' ') + put(once('f' + id, () => ctx.folder_name(id) ?? ''));
      length += put(END);
    }
    at[n] = length;
    x = { hay: pieces.join(''), at };
    indexes.set(t, x);
    return x;
  }

  // The shots of table `t` whose haystack holds `q` (without END), as marks
  // by place.
  function table_marks(t, q) {
    const x = index_of(t);
    const marks = new Uint8Array(t.count);
    for (let from = x.hay.indexOf(q), i = 0; from >= 0; from = x.hay.indexOf(q, x.at[i])) {
      while (x.at[i + 1] <= from) i++;
      marks[i] = 1;
      i++;
    }
    return marks;
  }

  return {
    // Made ahead while the page is idle, so that the first keystroke finds it.
    prepare(shot) {
      if (is_table_shot(shot)) index_of(shot.t);
      else haystack(shot);
    },
    // Whether a shot holds `q` (lower-cased, trimmed, not empty). `few`: the
    // walk asks about a small part of the shots (a narrowed search).
    matcher(q, few = false) {
      if (q.includes(END)) return (shot) => (is_table_shot(shot) ? haystack_of(shot, parts) : haystack(shot)).includes(q);
      const found = new WeakMap();
      // A list walks a table's shots one after another.
      let last = null, m = null;
      return (shot) => {
        const t = shot.t;
        if (t !== last) {
          if (!is_table_shot(shot)) return haystack(shot).includes(q);
          m = found.get(t);
          if (!m) found.set(t, (m = { x: index_of(t), marks: few ? null : table_marks(t, q), asked: 0 }));
          last = t;
        }
        if (m.marks) return m.marks[shot.i] === 1;
        // A narrowed search walks a few shots of a table: their own parts of
        // its string are looked at. Once more than 1/FEW of its shots were
        // asked about, the whole string is searched at once.
        if (++m.asked * FEW <= t.count) return m.x.hay.substring(m.x.at[shot.i], m.x.at[shot.i + 1] - 1).includes(q);
        m.marks = table_marks(t, q);
        return m.marks[shot.i] === 1;
      };
    },
  };
}
