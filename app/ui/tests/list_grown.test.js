// The window's list after shots are put in front of the library (a new shot,
// a blurred copy, a burst): merged into the last list, it must be the list a
// full walk of the library gives, shot for shot, in every view, filter, tab
// and sort, and with a search over it.
import { describe, expect, test } from 'vitest';
import {
  clock, view_list, view_list_grown, search_list, nav_counts, nav_counts_kept, library_summary, summary_kept, DAY_MS,
} from '../src/lib/list.js';
import { apply_shot_events, index_of } from '../src/lib/updates.js';
import { shots_of_tables } from '../src/lib/shot_table.js';
import { app_label_in, compare_text_in } from '../src/lib/i18n_core.js';
import { views, tables_of, now } from './shot_fixtures.js';

const app_label = (a) => app_label_in('uk', a);
const compare_text = (a, b) => compare_text_in('uk', a, b);
const H = 3_600_000;

// The library in the core's tables, 600 shots of many shapes.
const library = () => shots_of_tables(tables_of(views(600), 250));

// New shots as the events bring them: plain views, some tied with listed
// shots on every key a sort looks at (time, size, application).
function fresh(n, shape = {}) {
  return views(n).map((v, i) => ({
    ...v, id: `f${i}${'0'.repeat(14)}`.slice(0, 16), path: `/lib/copy ${i}.png`, source: 'edit',
    ts: now - (i % 3) * H, added: now - i * 1000, bytes: 1000 + (i % 4) * 37, ...shape,
  }));
}

const same = (a, b) => a.length === b.length && a.every((s, i) => s === b[i]);

// The merged list and the full one for `o`, after `added` arrive at `later` ms.
function both(o, added, later = 0) {
  const shots = library();
  const first = { ...o, time: clock(now), app_label, compare_text, lang: 'uk' };
  const prev = { shots, o: first, list: view_list(shots, first) };
  const { shots: next } = apply_shot_events(shots, added.map((shot) => ({ kind: 'added', shot })), index_of(shots));
  const second = { ...first, time: clock(now + later) };
  return { grown: view_list_grown(prev, next, second), full: view_list(next, second) };
}

const plain = { view: 'all', filter: null, tab: 'all', sort: 'new' };
const cases = [
  ...['new', 'today', 'week', 'all', 'pinned', 'trash', 'cleanup', 'expiring'].map((view) => ({ view })),
  ...['new', 'old', 'size', 'app'].map((sort) => ({ sort })),
  ...['text', 'receipts', 'chats', 'errors'].map((tab) => ({ tab })),
  { filter: { kind: 'app', key: 'Telegram' }, view: 'trash' },
  { filter: { kind: 'folder', key: 2 }, sort: 'size' },
  { filter: { kind: 'tag', key: 'TAX' }, sort: 'app', tab: 'text' },
  { view: 'week', sort: 'old', tab: 'chats' },
];

describe('shots put in front of the list', () => {
  test.each(cases)('%j: one shot, a few, a burst, as a full walk gives them', (c) => {
    const o = { ...plain, ...c };
    for (const added of [fresh(1), fresh(3), fresh(1, { pinned: true, has_text: true, tags: ['tax'], folders: [2] }),
      fresh(5, { trashed: now - DAY_MS, trash_left: 29 }), fresh(150)]) {
      const { grown, full } = both(o, added);
      expect(grown).not.toBeNull();
      expect(same(grown, full), `${added.length} added`).toBe(true);
    }
  });

  test('with a search over it, the same shots in the same order', () => {
    const matcher = (q) => (s) => String(s.title ?? '').toLowerCase().includes(q) || s.app.toLowerCase().includes(q);
    for (const sort of ['new', 'app']) {
      const { grown, full } = both({ ...plain, sort }, fresh(4, { title: 'Рахунок № 77' }));
      for (const q of ['№ 7', 'tele', 'рахунок']) {
        expect(same(search_list(grown, q, { hits: new Set(['f1000000000000000']), matcher }),
          search_list(full, q, { hits: new Set(['f1000000000000000']), matcher }))).toBe(true);
      }
    }
  });

  test('as the clock moves on, shots leave "new" and "week" as in a full walk', () => {
    for (const view of ['new', 'week']) {
      const { grown, full } = both({ ...plain, view }, fresh(2), 5 * H);
      expect(grown).not.toBeNull();
      expect(same(grown, full)).toBe(true);
    }
  });

  test('anything else is left to the full walk', () => {
    const shots = library();
    const o = { ...plain, time: clock(now), app_label, compare_text, lang: 'uk' };
    const prev = { shots, o, list: view_list(shots, o) };
    const add = (list, shot) => apply_shot_events(list, [{ kind: 'added', shot }], index_of(list)).shots;
    const next = add(shots, fresh(1)[0]);
    // Another day, the clock back, another view or language.
    expect(view_list_grown(prev, next, { ...o, time: clock(now + DAY_MS) })).toBeNull();
    expect(view_list_grown(prev, next, { ...o, time: clock(now - 1000) })).toBeNull();
    expect(view_list_grown(prev, next, { ...o, sort: 'old' })).toBeNull();
    expect(view_list_grown(prev, next, { ...o, lang: 'en' })).toBeNull();
    // A shot changed, or a list grown from another one.
    const changed = apply_shot_events(next, [{ kind: 'updated', shot: { ...fresh(1)[0], pinned: true } }], index_of(next)).shots;
    expect(view_list_grown({ ...prev, shots: next }, changed, o)).toBeNull();
    expect(view_list_grown(prev, add(library(), fresh(1)[0]), o)).toBeNull();
  });
});

// An import: files of any age arrive one by one (ties on the time with listed
// shots and with each other, files older than the whole library and newer than
// it) and the window takes them in frame by frame. Its lists must be the ones
// a full reload gives, read from the core's tables, which list the shots
// newest first and, on a tie, in the order they were stored.
describe('an import taken in from its events', () => {
  const H2 = 2 * H;
  const imported = () => views(90).map((v, i) => ({
    ...v, id: `e${String(i).padStart(15, '0')}`, path: `/pictures/import ${i}.png`, source: 'import', app: 'Bench',
    ts: i % 5 === 0 ? now - 40 * H2 : i % 5 === 1 ? now - (i % 7) * H : i % 5 === 2 ? now - 1000 * H2 : now - (i % 4) * H2,
    added: now + i, bytes: 1000 + (i % 4) * 37, pinned: false, trashed: null, folders: [], tags: [],
  }));
  const ids = (list) => list.map((s) => s.id);

  test.each(cases)('%j: the same shots in the same order as a full reload', (c) => {
    const o = { ...plain, ...c, time: clock(now), app_label, compare_text, lang: 'uk' };
    const before = views(600);
    const files = imported();
    // The core: a stable sort by time over the shots in the order they were stored.
    const stored = [...before, ...files].sort((a, b) => b.ts - a.ts);
    const reloaded = shots_of_tables(tables_of(stored, 250));
    const full = view_list(reloaded, o);

    let shots = shots_of_tables(tables_of(before, 250));
    const index = index_of(shots);
    let last = { shots, o, list: view_list(shots, o) };
    for (let from = 0; from < files.length; from += 7) {
      const batch = files.slice(from, from + 7).map((shot) => ({ kind: 'added', shot }));
      ({ shots } = apply_shot_events(shots, batch, index));
      const list = view_list_grown(last, shots, o);
      expect(list).not.toBeNull();
      last = { shots, o, list };
    }
    expect(ids(shots)).toEqual(ids(reloaded));
    expect(ids(last.list)).toEqual(ids(full));
    expect(ids(view_list(shots, o))).toEqual(ids(full));
  });
});

// The navigation's counts kept along with the events: the same as counting the
// whole list, also while the clock takes shots out of "new" and "week" and
// passes midnight between two frames of the import.
test.each([
  ['the same instant', 0],
  ['a few seconds a frame', 3000],
  ['40 minutes a frame (shots leave "new")', 40 * 60_000],
  ['a day a frame (shots leave "week", midnight passes)', DAY_MS + 1],
])('navigation counts kept through an import, %s', (_, step) => {
  const files = views(60).map((v, i) => ({
    ...v, id: `k${String(i).padStart(15, '0')}`, source: i % 2 ? 'clipboard' : 'import',
    ts: now - (i % 9) * 20 * H, added: now - (i % 5) * 6 * H,
  }));
  let shots = shots_of_tables(tables_of(views(600), 250));
  const index = index_of(shots);
  let kept = nav_counts_kept(null, shots, clock(now));
  expect(kept.counts).toEqual(nav_counts(shots, clock(now)));
  for (let from = 0, t = now; from < files.length; from += 6) {
    t += step;
    ({ shots } = apply_shot_events(shots, files.slice(from, from + 6).map((shot) => ({ kind: 'added', shot })), index));
    kept = nav_counts_kept(kept, shots, clock(t));
    expect(kept.counts, `at +${t - now} ms`).toEqual(nav_counts(shots, clock(t)));
  }
});

// The library's summary kept through an import: the same as counting the whole
// list after every batch, also where applications tie on their counts (the tie
// goes to the one seen first in the list, which the files of the import move
// when they are newer than an application's first shot, or tie with its time).
describe('the summary kept through an import', () => {
  // A small generator of its own, so that every run sees the same files.
  const random = (seed) => () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const apps = ['Telegram', 'Firefox', 'Провідник', 'Excel', 'Bench', 'Paint'];
  const listed = views(40);
  function files(n, seed, { apps: pool = apps, times = 'ties' }) {
    const r = random(seed);
    return views(n).map((v, i) => {
      const near = listed[Math.floor(r() * listed.length)].ts;
      const ts = times === 'ties' ? near : times === 'newer' ? now + Math.floor(r() * 5) * H : near - Math.floor(r() * 3) * H;
      return {
        ...v, id: `m${String(seed).padStart(5, '0')}${String(i).padStart(10, '0')}`, path: `/pictures/${seed} ${i}.png`,
        source: 'import', app: pool[Math.floor(r() * pool.length)], ts, added: now + i, bytes: 100 + i,
        trashed: r() < 0.1 ? now : null, days_left: r() < 0.3 ? 1 : 20, guarded: r() < 0.2,
      };
    });
  }

  test.each([
    ['ties with listed times, one file a batch', { times: 'ties' }, 1],
    ['ties with listed times, 7 a batch', { times: 'ties' }, 7],
    ['newer than the library (first appearances move to the front)', { times: 'newer' }, 3],
    ['among and older than the listed shots', { times: 'older' }, 5],
    ['two applications taking turns at the lead', { times: 'ties', apps: ['Bench', 'Paint'] }, 2],
    ['only the library\'s own applications', { times: 'ties', apps: apps.slice(0, 4) }, 4],
  ])('%s: the same summary as a full count after every batch', (_, shape, per) => {
    for (const seed of [1, 2, 3, 4, 5]) {
      let shots = shots_of_tables(tables_of(listed, 250));
      const index = index_of(shots);
      let kept = summary_kept(null, shots);
      let ties = 0;
      const all = files(60, seed, shape);
      for (let from = 0; from < all.length; from += per) {
        const batch = all.slice(from, from + per).map((shot) => ({ kind: 'added', shot }));
        ({ shots } = apply_shot_events(shots, batch, index));
        kept = summary_kept(kept, shots);
        const full = library_summary(shots);
        expect(kept.summary, `seed ${seed}, after ${from + per} files`).toEqual(full);
        ties += full.apps.filter((a, i) => i > 0 && full.apps[i - 1].count === a.count).length;
      }
      // The cases are worth their name only when counts tie along the way.
      expect(ties).toBeGreaterThan(0);
    }
  });

  test('a change other than added shots counts anew; nothing new keeps the answer', () => {
    const shots = shots_of_tables(tables_of(listed, 250));
    const kept = summary_kept(null, shots);
    expect(summary_kept(kept, shots)).toBe(kept);
    const index = index_of(shots);
    const trashed = { ...listed.find((s) => s.trashed === null && s.app === 'Excel'), trashed: now };
    const { shots: changed } = apply_shot_events(shots, [{ kind: 'updated', shot: trashed }], index);
    expect(summary_kept(kept, changed).summary).toEqual(library_summary(changed));
    expect(summary_kept(kept, changed).summary.count).toBe(kept.summary.count - 1);
  });
});
