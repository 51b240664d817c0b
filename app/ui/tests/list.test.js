import { describe, expect, test } from 'vitest';
import {
  DAY_MS, clock, view_matches, nav_counts, library_summary, build_list, group_by_day, stack_index,
  stack_shown_count, stack_copies, title_of, haystack_of, keep_text, keep_ring, limit_for_selection, PAGE,
  first_page, next_limit, limit_after,
  file_name, app_color,
} from '../src/lib/list.js';
import { translate_in, app_label_in, compare_text_in, day_label_in, format_long_date_in } from '../src/lib/i18n_core.js';

const now = new Date(2025, 5, 15, 14, 30).getTime();
const time = clock(now);
const H = 3_600_000;

let seq = 0;
function shot(o = {}) {
  seq++;
  return {
    id: o.id ?? `s${String(seq).padStart(15, '0')}`, path: `/pics/shot ${seq}.png`, thumb: '', app: 'Telegram',
    source: 'clipboard', ts: now - H, added: now - H, width: 800, height: 600, bytes: 1000, pinned: false,
    trashed: null, days_left: 10, trash_left: null, cleanup: false, ocr: 0, title: null, has_text: false,
    receipt: false, receipt_user: null, guarded: false, error: false, text_file: null, ocr_error: null,
    folders: [], tags: [], ...o,
  };
}

const tr = {
  translate: (k, p) => translate_in('en', k, p),
  app_label: (a) => app_label_in('en', a),
  day_label: (t, lower) => day_label_in('en', t, lower, now),
};
const title = (s) => title_of(s, tr);
const options = (o = {}) => ({
  view: 'all', filter: null, tab: 'all', sort: 'new', search: '', hits: new Set(), time,
  matcher: (q) => (s) => haystack_of(s, { ...tr, title_of: title, long_date: (t) => format_long_date_in('en', t), folder_name: () => '' }).includes(q),
  app_label: tr.app_label, compare_text: (a, b) => compare_text_in('en', a, b), stack_similar: true,
  stacks: new Map(), opened: [], ...o,
});
const ids = (list) => list.map((s) => s.id);

describe('views', () => {
  test.each([
    ['new', { source: 'clipboard', added: now - 60_000 }, true],
    ['new', { source: 'import', added: now - 60_000 }, false],
    ['new', { added: now - DAY_MS }, false],
    ['today', { ts: time.midnight }, true],
    ['today', { ts: time.midnight - 60_000 }, false],
    ['week', { ts: time.midnight - 60_000 }, true],
    ['week', { ts: now - 7 * DAY_MS }, false],
    ['all', {}, true],
    ['all', { trashed: now }, false],
    ['pinned', { pinned: true }, true],
    ['trash', { trashed: now }, true],
    ['trash', {}, false],
    ['expiring', { days_left: 2 }, true],
    ['expiring', { days_left: 2, guarded: true }, false],
    ['expiring', { days_left: null }, false],
    ['expiring', { days_left: 3 }, false],
    ['cleanup', { cleanup: true }, true],
    ['cleanup', { cleanup: true, trashed: now }, false],
  ])('%s takes %j: %s', (view, fields, expected) => {
    expect(view_matches(view, shot(fields), time)).toBe(expected);
  });

  test('navigation counts and the library summary', () => {
    const shots = [
      shot({ app: 'Viber', ts: now - 2 * DAY_MS, added: now - 2 * DAY_MS }),
      shot({ app: 'Telegram', pinned: true }),
      shot({ app: 'Viber', bytes: 5000, days_left: 1 }),
      shot({ app: 'Telegram', trashed: now, bytes: 99999 }),
      shot({ app: 'Excel', source: 'import', cleanup: true, ts: now - 30 * DAY_MS, added: now - 60_000, days_left: null }),
    ];
    const counts = nav_counts(shots, time);
    expect(counts).toEqual({ new: 2, today: 2, week: 3, all: 4, pinned: 1, trash: 1, cleanup: 1 });
    // The one-pass counts agree with the views' own predicates.
    for (const v of Object.keys(counts)) expect(counts[v], v).toBe(shots.filter((s) => view_matches(v, s, time)).length);
    const summary = library_summary(shots);
    expect(summary).toMatchObject({ count: 4, bytes: 8000, expiring: 1 });
    // Most first; Telegram and Excel tie and keep their order of first appearance.
    expect(summary.apps).toEqual([{ app: 'Viber', count: 2 }, { app: 'Telegram', count: 1 }, { app: 'Excel', count: 1 }]);
  });
});

describe('the list', () => {
  test('filters, tabs and the filter replacing the view', () => {
    const a = shot({ app: 'Telegram', folders: [3], tags: ['Work'], has_text: true });
    const b = shot({ app: 'Excel', receipt: true, ts: now - 3 * DAY_MS });
    const c = shot({ app: 'Viber', error: true, tags: ['work'] });
    const d = shot({ app: 'Telegram', trashed: now, folders: [3] });
    const all = [a, b, c, d];
    expect(ids(build_list(all, options({ view: 'today', filter: { kind: 'app', key: 'Excel' } })))).toEqual([b.id]);
    expect(ids(build_list(all, options({ filter: { kind: 'folder', key: 3 } })))).toEqual([a.id]);
    expect(ids(build_list(all, options({ filter: { kind: 'tag', key: 'WORK' } })))).toEqual([a.id, c.id]);
    expect(ids(build_list(all, options({ tab: 'chats' })))).toEqual([a.id, c.id]);
    expect(ids(build_list(all, options({ tab: 'text' })))).toEqual([a.id]);
    expect(ids(build_list(all, options({ tab: 'receipts' })))).toEqual([b.id]);
    expect(ids(build_list(all, options({ tab: 'errors' })))).toEqual([c.id]);
    expect(ids(build_list(all, options({ view: 'trash' })))).toEqual([d.id]);
  });

  test('search: a text hit or the haystack', () => {
    const a = shot({ title: 'Invoice March' });
    const b = shot({ app: 'Знімки екрана' });
    const c = shot({ tags: ['Tax'] });
    const d = shot({ source: 'import', path: 'C:\\Users\\me\\Pictures\\holiday.png', title: null });
    const all = [a, b, c, d];
    const found = (search, hits = new Set()) => ids(build_list(all, options({ search, hits })));
    expect(found('  INVOICE ')).toEqual([a.id]);
    expect(found('screenshots')).toEqual([b.id]); // the translated label
    expect(found('#tax')).toEqual([c.id]);
    expect(found('holiday')).toEqual([d.id]);
    expect(found('800×600')).toEqual(ids(all));
    expect(found('nothing like it', new Set([c.id]))).toEqual([c.id]);
  });

  test('sorts are stable; by application uses the translated labels', () => {
    const a = shot({ app: 'Viber', ts: now - 3 * H, bytes: 10 });
    const b = shot({ app: 'Знімки екрана', ts: now - 1 * H, bytes: 30 });
    const c = shot({ app: 'Excel', ts: now - 2 * H, bytes: 30 });
    const d = shot({ app: 'Excel', ts: now - 4 * H, bytes: 20 });
    const all = [b, c, a, d];
    expect(ids(build_list(all, options({ sort: 'new' })))).toEqual(ids([b, c, a, d]));
    expect(ids(build_list(all, options({ sort: 'old' })))).toEqual(ids([d, a, c, b]));
    expect(ids(build_list(all, options({ sort: 'size' })))).toEqual(ids([b, c, d, a]));
    // English labels: Excel, Screenshots, Viber; ties newest first.
    expect(ids(build_list(all, options({ sort: 'app' })))).toEqual(ids([c, d, b, a]));
  });

  test('stack folding', () => {
    const [x, y, z] = [shot({ ts: now - H }), shot({ ts: now - 2 * H }), shot({ ts: now - 3 * H })];
    const lone = shot({ ts: now - 4 * H });
    const stack = { ids: [y.id, x.id, z.id], copies: [x.id, z.id], bytes: 0 };
    const stacks = stack_index([stack]);
    const all = [x, y, z, lone];
    // One card, the first in sort order, stands for the stack.
    expect(ids(build_list(all, options({ stacks })))).toEqual([x.id, lone.id]);
    expect(ids(build_list(all, options({ stacks, sort: 'old' })))).toEqual([lone.id, z.id]);
    expect(stack_shown_count(stack, new Map(all.map((s) => [s.id, s])))).toBe(3);
    // Unfolded: opened, searched, switched off, or in the plain trash.
    expect(build_list(all, options({ stacks, opened: [y.id] }))).toHaveLength(4);
    expect(build_list(all, options({ stacks, search: '800' }))).toHaveLength(4);
    expect(build_list(all, options({ stacks, stack_similar: false }))).toHaveLength(4);
    const trashed = all.map((s) => ({ ...s, trashed: now }));
    expect(build_list(trashed, options({ stacks, view: 'trash' }))).toHaveLength(4);
    // A filter makes the trash not plain: folded again.
    expect(build_list(trashed.map((s) => ({ ...s, trashed: null })), options({ stacks, filter: { kind: 'app', key: 'Telegram' } }))).toHaveLength(2);
  });

  test('shown count and copies leave out shots in the trash or unknown', () => {
    const a = shot(), b = shot({ trashed: now });
    const stack = { ids: [a.id, b.id, 'gone'], copies: [b.id, 'gone', a.id] };
    const by_id = new Map([a, b].map((s) => [s.id, s]));
    expect(stack_shown_count(stack, by_id)).toBe(1);
    expect(stack_copies(stack, by_id)).toEqual([a.id]);
  });

  test('day groups', () => {
    const list = [shot({ ts: now - H }), shot({ ts: now - 2 * H }), shot({ ts: time.midnight - H }), shot({ ts: now - 5 * DAY_MS })];
    const groups = (o) => group_by_day(list, { sort: 'new', view: 'all', filter: null, day_label: tr.day_label, ...o })
      .map((g) => [g.label, g.items.length]);
    expect(groups()).toEqual([['Today', 2], ['Yesterday', 1], ['June 10', 1]]);
    expect(groups({ sort: 'size' })).toEqual([[null, 4]]);
    expect(groups({ sort: 'app' })).toEqual([[null, 4]]);
    expect(groups({ view: 'today' })).toEqual([[null, 4]]);
    expect(groups({ view: 'today', filter: { kind: 'app', key: 'x' } })).toHaveLength(3);
    expect(group_by_day([], { sort: 'size', day_label: tr.day_label })).toEqual([]);
  });

  test('paging: 60 at a time, and far enough to draw the selected shot', () => {
    let limit = PAGE;
    expect(Math.min(150, limit)).toBe(60);
    limit += PAGE;
    expect(Math.min(150, limit)).toBe(120);
    expect(limit_for_selection(limit, 129)).toBe(189);
    expect(limit_for_selection(limit, 119)).toBe(120);
    expect(limit_for_selection(PAGE, 60)).toBe(120);
  });

  test('first cards after a change: the rows in sight and one more, then whole pages', () => {
    for (const [size, cards] of [
      [null, PAGE], // size not known yet
      [{ width: 0, height: 0 }, PAGE], // hidden
      [{ width: 860, height: 640 }, 3 * 5], // 3 columns, 4 rows in sight + 1: at least 24
      [{ width: 1360, height: 900 }, 5 * 6], // 5 columns, 5 rows in sight + 1
      [{ width: 3760, height: 2100 }, PAGE], // a large screen: never past a page
      [{ width: 110, height: 300 }, 24], // one narrow column
    ]) {
      expect(first_page(size), JSON.stringify(size)).toBe(Math.max(24, cards));
    }
    expect([24, 59, 60, 61, 120].map(next_limit)).toEqual([60, 60, 120, 120, 180]);
  });

  test('after a change, the cards that stay in place are kept and at most a first page is new', () => {
    const size = { width: 860, height: 640 }; // 24 first cards
    const shots = Array.from({ length: 200 }, (_, i) => ({ id: 's' + i }));
    const drop = (list, at) => list.filter((_, i) => i !== at);
    for (const [what, before, after, limit, want] of [
      ['the same list', shots, shots, 60, 60],
      ['the same list, scrolled far', shots, shots, 180, 180],
      ['a list of the same shots', shots, shots.slice(), 60, 60],
      ['only undrawn shots left', shots, shots.slice(0, 150), 60, 60],
      ['a short list cut shorter', shots.slice(0, 40), shots.slice(0, 30), 60, 30],
      ['the 50th drawn shot left', shots, drop(shots, 50), 60, 50],
      ['the 10th drawn shot left', shots, drop(shots, 10), 60, 24],
      ['the first shot left', shots, drop(shots, 0), 60, 24],
      ['scrolled far, the 150th left', shots, drop(shots, 150), 180, 150],
      ['another list', shots, shots.slice().reverse(), 60, 24],
      ['a new list grows past a short one', shots.slice(0, 10), shots, 60, 24],
      ['a first list', null, shots, 60, 24],
      ['emptied', shots, [], 60, 24],
      ['size not known', shots, drop(shots, 0), 60, PAGE],
    ]) {
      const got = limit_after(before, after, limit, what === 'size not known' ? null : size);
      expect(got, what).toBe(want);
      // What the new limit draws: the kept head, and at most a first page of new cards.
      const kept = new Set((before ?? []).slice(0, limit));
      const fresh = after.slice(0, got).filter((s) => !kept.has(s)).length;
      expect(fresh, what).toBeLessThanOrEqual(first_page(what === 'size not known' ? null : size));
    }
  });
});

describe('titles and keep time', () => {
  test('titles', () => {
    expect(title(shot({ title: 'Report' }))).toBe('Report');
    expect(title(shot({ source: 'import', path: 'C:\\a\\b\\Screenshot 2024.png' }))).toBe('Screenshot 2024');
    expect(title(shot({ source: 'import', path: '/home/me/.hidden' }))).toBe('.hidden');
    expect(title(shot({ app: 'Провідник' }))).toBe('Screenshot from File manager');
    expect(file_name('/a/b\\c.png')).toBe('c.png');
  });

  test.each([
    [{ trashed: now - DAY_MS - H, trash_left: null }, 'In the trash — deleted yesterday'],
    [{ trashed: now, trash_left: 0 }, 'Leaves the trash today'],
    [{ trashed: now, trash_left: 1, pinned: true }, 'Leaves the trash in 1 day'],
    [{ pinned: true, folders: [1] }, 'Pinned — kept forever'],
    [{ folders: [1], tags: ['x'] }, 'In a folder — kept forever'],
    [{ tags: ['x'] }, 'Tagged — kept forever'],
    [{ days_left: null, guarded: true }, 'Kept forever'],
    [{ days_left: 0, guarded: true }, 'Receipt — time is up, your call'],
    [{ days_left: 3, guarded: true }, 'Receipt — kept until you decide'],
    [{ days_left: 0 }, 'Goes to the trash today'],
    [{ days_left: 5 }, 'Goes to the trash in 5 days'],
  ])('keep line of %j', (fields, text) => {
    expect(keep_text(shot(fields), tr)).toBe(text);
  });

  // The number of days after a preposition: German asks for the dative plural.
  test.each([
    ['de', { days_left: 14 }, 'Kommt in 14 Tagen in den Papierkorb'],
    ['de', { days_left: 1 }, 'Kommt in 1 Tag in den Papierkorb'],
    ['de', { trashed: now, trash_left: 30 }, 'Verlässt den Papierkorb in 30 Tagen'],
    ['uk', { days_left: 21 }, 'Піде в кошик через 21 день'],
    ['uk', { days_left: 5 }, 'Піде в кошик через 5 днів'],
    ['fr', { days_left: 2 }, 'Part à la corbeille dans 2 jours'],
  ])('%s keep line of %j', (lang, fields, text) => {
    expect(keep_text(shot(fields), { ...tr, translate: (k, p) => translate_in(lang, k, p) })).toBe(text);
  });

  test.each([
    [{ days_left: 1 }, 14, { arc: '4.9', color: 'caution', star: false, days: 1 }],
    [{ days_left: 0 }, 14, { arc: '3.5', color: 'caution', days: 0 }],
    [{ days_left: 7 }, 14, { arc: '34.5', color: 'accent' }],
    [{ days_left: 40 }, 14, { arc: '69.1', color: 'accent' }],
    [{ days_left: 5 }, 0, { arc: '69.1', color: 'accent' }],
    [{ days_left: null }, 14, { arc: '69.1', color: 'success', star: true, days: null }],
    [{ days_left: 1, guarded: true }, 14, { color: 'success' }],
  ])('keep ring of %j with keep time %d', (fields, keep_days, expected) => {
    const ring = keep_ring(shot(fields), keep_days);
    expect(ring).toMatchObject(expected);
    expect(ring.dash).toBe(`${ring.arc} 69.1`);
  });

  test('application colours, the accent for the rest', () => {
    expect(app_color('Telegram')).toBe('#2a9fd8');
    expect(app_color('Знімки екрана')).toBe('#6b6b6b');
    expect(app_color('Krita')).toBe('var(--accent)');
  });
});
