import { describe, expect, test } from 'vitest';
import { SHOT_FIELDS, shots_of_tables, plain_shot } from '../src/lib/shot_table.js';
import { clock, nav_counts, library_summary, build_list, haystack_of, title_of, keep_text, stack_index } from '../src/lib/list.js';
import { text_search } from '../src/lib/search.js';
import { quick_list } from '../src/lib/quick.js';
import { apply_shot_events, index_of } from '../src/lib/updates.js';
import { translate_in, app_label_in, compare_text_in, day_label_in, format_long_date_in } from '../src/lib/i18n_core.js';

import { now, views, tables_of } from './shot_fixtures.js';

describe('the shot table', () => {
  test('each shot reads back the view it was made from, field for field and in order', () => {
    const plain = views(200);
    for (const per of [1, 7, 200, 1000]) expect(shots_of_tables(tables_of(plain, per)).map(plain_shot)).toEqual(plain);
    const shots = shots_of_tables(tables_of(plain, 64));
    expect(Object.keys(plain_shot(shots[0]))).toEqual(SHOT_FIELDS);
    expect(JSON.stringify(shots)).toBe(JSON.stringify(plain));
    // Lists without members are empty, whatever a caller does with them.
    expect(() => shots[3].tags.push('x')).toThrow();
    expect(shots[3].tags).toEqual([]);
  });

  test('tables that do not hold together are refused', () => {
    const good = tables_of(views(3))[0];
    for (const bad of [null, {}, good, [null], [{ ...good, count: 4 }], [{ ...good, sparse: undefined }], [good, { ...good, id: 'x' }]]) {
      expect(() => shots_of_tables(bad)).toThrow();
    }
    expect(shots_of_tables(tables_of([]))).toEqual([]);
  });

  // The window works on the same list whichever way the shots came.
  test('the lists the windows build are the same from the table as from plain views', () => {
    const plain = views(300);
    const shots = shots_of_tables(tables_of(plain, 128));
    const time = clock(now);
    const app_label = (a) => app_label_in('en', a);
    const tr = { translate: (k, p) => translate_in('en', k, p), app_label, day_label: (t, l) => day_label_in('en', t, l, now) };
    const title = (s) => title_of(s, tr);
    const haystack = (s) => haystack_of(s, { ...tr, title_of: title, long_date: (t) => format_long_date_in('en', t), folder_name: (id) => `F${id}` });
    const ids = (list) => list.map((s) => s.id);
    const stacks = stack_index([{ ids: [plain[10].id, plain[12].id, plain[40].id] }]);

    expect(nav_counts(shots, time)).toEqual(nav_counts(plain, time));
    expect(library_summary(shots)).toEqual(library_summary(plain));
    expect(shots.map(haystack)).toEqual(plain.map(haystack));
    const search = text_search({ ...tr, title_of: title, long_date: (t) => format_long_date_in('en', t), folder_name: (id) => `F${id}` });
    expect(shots.map(title)).toEqual(plain.map(title));
    expect(shots.map((s) => keep_text(s, tr))).toEqual(plain.map((s) => keep_text(s, tr)));
    const cases = [
      { view: 'today' }, { view: 'week' }, { view: 'trash' }, { view: 'pinned' }, { view: 'cleanup' }, { view: 'expiring' },
      { view: 'all', tab: 'text' }, { view: 'all', tab: 'receipts' }, { view: 'all', tab: 'errors' }, { view: 'all', tab: 'chats' },
      { view: 'all', sort: 'old' }, { view: 'all', sort: 'size' }, { view: 'all', sort: 'app' },
      { view: 'all', filter: { kind: 'folder', key: 2 } }, { view: 'all', filter: { kind: 'tag', key: 'tax' } },
      { view: 'all', filter: { kind: 'app', key: 'Провідник' } }, { view: 'all', search: 'рахунок № 1' },
      { view: 'all', search: 'elsewhere' }, { view: 'all', search: '#робота' }, { view: 'all', stacks },
    ];
    for (const c of cases) {
      const o = {
        view: 'all', filter: null, tab: 'all', sort: 'new', search: '', hits: new Set(), matcher: (q) => search.matcher(q), time, app_label,
        compare_text: (a, b) => compare_text_in('en', a, b), stack_similar: true, stacks: new Map(), opened: [], ...c,
      };
      expect(ids(build_list(shots, o)), JSON.stringify(c)).toEqual(ids(build_list(plain, o)));
    }
    const q = { tab: 'recent', target: 'Firefox', search: 'shot 1', hits: new Set(), app_label, title_of: title };
    expect(ids(quick_list(shots, q))).toEqual(ids(quick_list(plain, q)));

    // Events put plain views among the table's shots.
    const index = index_of(shots);
    const changed = { ...plain[5], pinned: true };
    const added = { ...plain[0], id: 'ffffffffffffffff', ts: now + 1 };
    const { shots: next } = apply_shot_events(shots, [{ kind: 'updated', shot: changed }, { kind: 'added', shot: added }], index);
    expect(next.map(plain_shot)).toEqual([added, ...plain.slice(0, 5), changed, ...plain.slice(6)]);
  });
});
