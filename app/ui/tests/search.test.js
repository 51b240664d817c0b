import { describe, expect, test } from 'vitest';
import { text_search } from '../src/lib/search.js';
import {
  haystack_of, title_of, view_matches, view_list, search_lists, search_key, build_list, clock,
} from '../src/lib/list.js';
import { shots_of_tables } from '../src/lib/shot_table.js';
import { translate_in, app_label_in, format_long_date_in, compare_text_in } from '../src/lib/i18n_core.js';
import { now, views, tables_of } from './shot_fixtures.js';

const lang = 'uk';
const app_label = (a) => app_label_in(lang, a);
const translate = (k, p) => translate_in(lang, k, p);
const title = (s) => title_of(s, { translate, app_label });
const folder_name = (id) => (id === 1 ? 'Звіти ΟΔΟΣ' : id === 2 ? 'Дім' : undefined);
const ctx = { app_label, title_of: title, long_date: (t) => format_long_date_in(lang, t), folder_name };
const haystack = (s) => haystack_of(s, ctx);

describe('the search box', () => {
  // Whatever the way a shot came (the core's table in tables of any size, or
  // an event), it matches exactly when its haystack holds the text.
  test('a text matches a shot exactly when its haystack holds it', () => {
    const plain = views(150);
    plain[7].title = 'Звіт\nза ΣΕΠΤΈΜΒΡΙΟΣ';
    plain[8].app = 'Провідник';
    plain[9].tags = ['Tax', 'робота'];
    const queries = [
      'рахунок', 'рахунок № 1', '№ 12', 'shot 1', 'shot', '.png', 'png', 'знімок', 'elsewhere', 'firefox', 'провідник',
      'explorer', 'червня 2025', '2025', '801×600', '×', '#tax', '#робота', 'tax', 'звіти', 'οδος', 'дім', 'f',
      'firefox рахунок', 'рахунок № 12 shot', 'png червня', 'ςεπτέμβριος', 'за σεπ', 'zzz', '1', ' ', 'з',
    ];
    for (const per of [1, 32, 1000]) {
      const shots = shots_of_tables(tables_of(plain, per));
      const search = text_search(ctx);
      for (const q of queries) {
        const holds = search.matcher(q);
        const expected = plain.map((s) => haystack(s).includes(q));
        expect(shots.map(holds), `${q} (${per} per table)`).toEqual(expected);
        expect(plain.map(holds), `${q} (plain)`).toEqual(expected);
      }
    }
  });

  test('made ahead or not, the answers are the same', () => {
    const plain = views(60);
    const shots = shots_of_tables(tables_of(plain, 16));
    const ahead = text_search(ctx);
    for (const s of [...shots, ...plain]) ahead.prepare(s);
    const later = text_search(ctx);
    for (const q of ['рахунок', '#tax', 'червня', 'firefox shot']) {
      expect(shots.map(ahead.matcher(q))).toEqual(shots.map(later.matcher(q)));
    }
  });
});

// The list of a search as the rules read plainly: every shot of the view,
// filter and tab that a hit of the core or its haystack takes, then sorted
// (stably, newest first unless the sort says otherwise).
function plain_list(shots, { view, filter, tab, sort }, q, hits, haystacks) {
  const time = clock(now);
  const label = (s) => app_label(s.app);
  const picked = shots.filter((s) => view_matches(filter ? 'all' : view, s, time)
    && (!filter || (filter.kind === 'app' ? s.app === filter.key : filter.kind === 'folder' ? s.folders.includes(filter.key)
      : s.tags.some((t) => t.toLowerCase() === filter.key.toLowerCase())))
    && (tab === 'all' || (tab === 'text' ? s.has_text : tab === 'receipts' ? s.receipt : tab === 'errors' ? s.error
      : ['Telegram', 'Viber'].includes(s.app)))
    && (hits.has(s.id) || haystacks.get(s.id).includes(q)));
  const by = {
    new: (a, b) => b.ts - a.ts, old: (a, b) => a.ts - b.ts, size: (a, b) => b.bytes - a.bytes,
    app: (a, b) => compare_text_in(lang, label(a), label(b)) || b.ts - a.ts,
  };
  return picked.sort(by[sort]);
}

describe('typing into the search box', () => {
  // Each keystroke's list is kept for the next, which walks only that list when
  // its text holds the last one: typed, corrected and pasted texts, over every
  // kind of view, give the lists of the plain rules, from tables as from views.
  test('each keystroke gives the list of the plain rules', () => {
    const plain = views(400);
    plain[7].title = 'Звіт\nза ΣΕΠΤΈΜΒΡΙΟΣ';
    plain[20].title = 'Рахунок за послуги № 4321';
    const shots = shots_of_tables(tables_of(plain, 64));
    const haystacks = new Map(plain.map((s) => [s.id, haystack(s)]));
    const typed = [
      ...[...'рахунок № 12'].map((_, i, all) => all.slice(0, i + 1).join('')),
      'рахунок № 1', 'рахунок', 'за послуги № 4321', 'shot 1', 'shot 12.png', ' червня 2025', '801×600 #tax', 'png 15 червня 2025 800', 'telegram shot', 'f', 'ς',
      'za σεπ', 'за σεπτέμβριος', 'firefox', 'firefox f', '', 'звіти', 'дім', '#робота tax',
      // Case changed, letters typed back, quotes and words the core's search reads as operators.
      'рах', 'РАХ', 'Рахунок № 1', 'РАХУНОК № 12', 'рахунок № 2', 'ок № 2', '"рахунок"', 'рахунок or shot', 'shot -tax', 'fire*',
    ];
    const ids = (list) => list.map((s) => s.id).join();
    const cases = [
      { view: 'all', sort: 'new' }, { view: 'week', sort: 'old' }, { view: 'trash', sort: 'size' },
      { view: 'all', sort: 'app', tab: 'chats' }, { view: 'today', filter: { kind: 'tag', key: 'TAX' } },
      { view: 'all', filter: { kind: 'folder', key: 2 }, tab: 'text' }, { view: 'pinned', filter: { kind: 'app', key: 'Excel' } },
    ];
    for (const c of cases) {
      const o = {
        tab: 'all', filter: null, ...c, time: clock(now), app_label,
        compare_text: (a, b) => compare_text_in(lang, a, b),
      };
      for (const list of [shots, plain]) {
        const search = text_search(ctx);
        const base = view_list(list, o);
        const searched = search_lists();
        let hits = new Set();
        typed.forEach((text, k) => {
          // The core's hits come late and change now and then.
          if (k % 7 === 3) hits = new Set([plain[(k * 31) % plain.length].id]);
          const q = search_key(text);
          if (!q) return;
          const got = searched(base, q, hits, search);
          expect(ids(got), `${JSON.stringify(c)} ${text}`).toBe(ids(plain_list(plain, o, q, hits, haystacks)));
          expect(ids(got)).toBe(ids(build_list(list, { ...o, search: text, hits, matcher: (x) => search.matcher(x) })));
          // A key that leaves the list as it was leaves the window nothing to draw.
          expect(searched(base, q, hits, search)).toBe(got);
        });
      }
    }
  }, 30_000);

  // Keys that narrow a large list to a few shots read only those shots' parts
  // of each table's string: the same lists as a search of the whole list.
  test('a search narrowed to a few shots keeps the lists of the plain rules', () => {
    const plain = views(3000);
    const shots = shots_of_tables(tables_of(plain, 256));
    const haystacks = new Map(plain.map((s) => [s.id, haystack(s)]));
    const ids = (list) => list.map((s) => s.id).join();
    const o = { view: 'all', sort: 'new', tab: 'all', filter: null, time: clock(now), app_label, compare_text: (a, b) => compare_text_in(lang, a, b) };
    const typed = [
      'рахунок № 1', 'рахунок № 12', 'рахунок № 123', 'рахунок № 1234', 'рахунок № 12', 'рахунок № 122',
      'telegram', 'telegram telegram', 'telegram telegram рахунок № 2', 'telegram telegram рахунок № 28', 'telegram telegram рахунок № 284',
      'shot 2', 'shot 29', 'shot 299', 'shot 2998.png', 'shot 2998.png 1',
      // A haystack's first and last letters.
      '#tax', '#tax звіти', '#tax звіти οδος дім', 'excel', 'excel excel', 'excel excel рахунок № 2', 'excel excel рахунок № 2',
    ];
    for (const hits of [new Set(), new Set([plain[5].id, plain[1234].id])]) {
      const search = text_search(ctx);
      const base = view_list(shots, o);
      const searched = search_lists();
      for (const text of typed) {
        const q = search_key(text);
        expect(ids(searched(base, q, hits, search)), text).toBe(ids(plain_list(plain, o, q, hits, haystacks)));
      }
    }
  });
});

