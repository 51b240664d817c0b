import { describe, expect, test } from 'vitest';
import { SHOT_FIELDS, shots_of_tables, plain_shot } from '../src/lib/shot_table.js';
import { clock, nav_counts, library_summary, build_list, haystack_of, title_of, keep_text, stack_index } from '../src/lib/list.js';
import { quick_list } from '../src/lib/quick.js';
import { apply_shot_events, index_of } from '../src/lib/updates.js';
import { translate_in, app_label_in, compare_text_in, day_label_in, format_long_date_in } from '../src/lib/i18n_core.js';

const now = new Date(2025, 5, 15, 14, 30).getTime();
const DAY = 86_400_000;

// The core's tables of plain views, `per` shots each, as
// library/shot_table.cpp writes them (as they travel: what JSON.parse makes of
// the text).
function tables_of(views, per = 1000) {
  const tables = [];
  for (let from = 0; from < views.length; from += per) tables.push(table_of(views.slice(from, from + per)));
  return JSON.parse(JSON.stringify(tables));
}

function table_of(views) {
  const tables = { dirs: [], apps: [], sources: [] };
  const at = (name, v) => {
    let i = tables[name].indexOf(v);
    if (i < 0) i = tables[name].push(v) - 1;
    return i;
  };
  const thumbs = '/lib/.mirelanta/thumbs/';
  const t = {
    count: views.length, thumbs, ...tables, id: [], name: [], dir: [], app: [], source: [], ts: [], added: [],
    width: [], height: [], bytes: [], ocr: [], trashed: [], days_left: [], trash_left: [], flags: [], title: [],
    sparse: { thumb: [], text_file: [], ocr_error: [], folders: [], tags: [] },
  };
  views.forEach((v, i) => {
    const cut = v.path.lastIndexOf('/') + 1;
    t.id.push(v.id);
    t.name.push(v.path.slice(cut));
    t.dir.push(at('dirs', v.path.slice(0, cut)));
    t.app.push(at('apps', v.app));
    t.source.push(at('sources', v.source));
    for (const key of ['ts', 'added', 'width', 'height', 'bytes', 'ocr', 'trashed', 'days_left', 'trash_left', 'title']) t[key].push(v[key]);
    t.flags.push(['pinned', 'cleanup', 'has_text', 'receipt', 'receipt_user', 'guarded', 'error']
      .reduce((f, key, bit) => f | (v[key] ? 1 << bit : 0), 0));
    if (v.thumb !== thumbs + v.id + '.jpg') t.sparse.thumb.push([i, v.thumb]);
    if (v.text_file !== null) t.sparse.text_file.push([i, v.text_file]);
    if (v.ocr_error !== null) t.sparse.ocr_error.push([i, v.ocr_error]);
    if (v.folders.length) t.sparse.folders.push([i, v.folders]);
    if (v.tags.length) t.sparse.tags.push([i, v.tags]);
  });
  return t;
}

// Shots of many shapes, newest first.
function views(n) {
  const apps = ['Telegram', 'Firefox', 'Провідник', 'Excel'];
  const out = [];
  for (let i = 0; i < n; i++) {
    const id = (0x1000000000000000n + BigInt(i * 7919)).toString(16);
    out.push({
      id, path: i % 9 === 4 ? `/elsewhere/Знімок ${i}.png` : `/lib/shot ${i}.png`,
      thumb: i % 23 === 5 ? '' : `/lib/.mirelanta/thumbs/${id}.jpg`,
      app: apps[i % apps.length], source: i % 5 === 0 ? 'import' : 'clipboard',
      ts: now - i * 3_600_000, added: now - i * 3_000_000, width: 800 + (i % 3), height: 600, bytes: 1000 + ((i * 37) % 500),
      pinned: i % 11 === 0, trashed: i % 13 === 3 ? now - (i % 4) * DAY : null,
      days_left: i % 11 === 0 || i % 6 === 1 ? null : i % 15, trash_left: i % 13 === 3 ? 30 - (i % 4) : null,
      cleanup: i % 8 === 2, ocr: i % 4, title: i % 3 === 0 ? null : `Рахунок № ${i}`, has_text: i % 2 === 0,
      receipt: i % 7 === 1, receipt_user: i % 10 === 1, guarded: i % 14 === 1, error: i % 17 === 2,
      text_file: i % 12 === 0 ? `/texts/${i}.txt` : null, ocr_error: i % 19 === 3 ? 'engine' : null,
      folders: i % 6 === 1 ? [1, 2] : [], tags: i % 5 === 2 ? ['робота', 'Tax'] : [],
    });
  }
  return out;
}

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
        view: 'all', filter: null, tab: 'all', sort: 'new', search: '', hits: new Set(), haystack, time, app_label,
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
