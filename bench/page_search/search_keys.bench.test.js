// The page's work for each keystroke of a search typed into the library
// window, over SHOTS shots shaped as bench/make_library makes them, in the
// core's tables: the list before the search (view, filter, tab, sort; kept
// between keys), then the list each key makes as the window makes it. The
// baseline is the same keys through the page's list code at BEFORE (a copy of
// app/ui/src, e.g. of main), in the same run. CPU time of this process, the
// median of REPEAT rounds per key after one round of warming up.
import { test } from 'vitest';
import { fileURLToPath } from 'node:url';
import { tables_of } from '../../app/ui/tests/shot_fixtures.js';

const page_src = fileURLToPath(new URL('../../app/ui/src', import.meta.url));

const shots_n = Number(process.env.SHOTS ?? 100_000);
const repeat = Number(process.env.REPEAT ?? 3);
const typed = process.env.TYPED ?? 'послуги № 4321';
const lang = 'uk';

function views(n) {
  const now = Date.now();
  const out = [];
  for (let i = n - 1; i >= 0; i--) {
    const id = (0x1000000000000000n + BigInt(i)).toString(16);
    out.push({
      id, path: `/lib/2026-01-01_00-00-${String(i).padStart(6, '0')}.png`, thumb: `/lib/.mirelanta/thumbs/${id}.jpg`,
      app: i % 3 ? 'Firefox' : 'Telegram Desktop', source: 'clipboard', ts: now - (n - i) * 600, added: now - (n - i) * 600,
      width: 1920, height: 1080, bytes: 400_000 + i, pinned: false, trashed: null, days_left: 10, trash_left: null,
      cleanup: false, ocr: 1, title: `Рахунок за послуги № ${i}`, has_text: i % 2 === 0, receipt: false,
      receipt_user: false, guarded: false, error: false, text_file: null, ocr_error: null,
      folders: i % 7 === 0 ? [1] : [], tags: i % 5 === 0 ? ['робота'] : [],
    });
  }
  return out;
}

const cpu_ms = () => {
  const u = process.cpuUsage();
  return (u.user + u.system) / 1000;
};
const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// The window's list for each key, with the code of `dir`: the new code keeps
// the list before the search and narrows; the old one builds the whole list.
async function keys_of(dir, tables) {
  const L = await import(dir + '/lib/list.js');
  const { text_search } = await import(dir + '/lib/search.js');
  const { shots_of_tables } = await import(dir + '/lib/shot_table.js');
  const I = await import(dir + '/lib/i18n_core.js');
  const app_label = (a) => I.app_label_in(lang, a);
  const translate = (k, p) => I.translate_in(lang, k, p);
  const title_of = (s) => L.title_of(s, { translate, app_label });
  const compare_text = (a, b) => I.compare_text_in(lang, a, b);
  const shots = shots_of_tables(tables);
  const o = {
    view: 'all', filter: null, tab: 'all', sort: 'new', hits: new Set(), time: L.clock(), app_label, compare_text,
    stack_similar: true, stacks: new Map(), opened: [],
  };
  const search = text_search({
    app_label, title_of, long_date: (t) => I.format_long_date_in(lang, t), folder_name: () => 'Робота',
  });
  let t = cpu_ms();
  for (const s of shots) search.prepare(s);
  const prepare = cpu_ms() - t;
  const split = typeof L.view_list === 'function';
  const per_key = [];
  const found = [];
  // Round 0 warms the engine up and is not counted.
  for (let round = 0; round <= repeat; round++) {
    const base = split ? L.view_list(shots, o) : null;
    const searched = split ? L.search_lists() : null;
    let text = '';
    let k = 0;
    for (const ch of typed) {
      text += ch;
      t = cpu_ms();
      const q = String(text).trim().toLowerCase();
      const list = split
        ? searched(base, q, o.hits, search)
        : L.build_list(shots, { ...o, search: text, matcher: (x) => search.matcher(x) });
      if (round > 0) (per_key[k] ??= []).push(cpu_ms() - t);
      found[k++] = list.map((s) => s.id).join();
    }
  }
  return { prepare, keys: per_key.map(median), found };
}

test('search keystrokes', async () => {
  const t0 = cpu_ms();
  const tables = tables_of(views(shots_n), 1000);
  console.log(`search-keys: ${shots_n} shots in ${tables.length} tables (${(cpu_ms() - t0).toFixed(0)} ms to make)`);
  const before = process.env.BEFORE ? await keys_of(process.env.BEFORE, tables) : null;
  const after = await keys_of(page_src, tables);
  const line = (name, r) => `${name}: prepare ${r.prepare.toFixed(0)} ms; keys ${r.keys.map((x) => x.toFixed(1)).join(' ')} ms;` +
    ` median ${median(r.keys).toFixed(1)} ms, longest ${Math.max(...r.keys).toFixed(1)} ms, all ${r.keys.reduce((a, b) => a + b, 0).toFixed(0)} ms`;
  if (before) console.log(line('before', before));
  console.log(line('after ', after));
  if (before) {
    const same = before.found.every((f, i) => f === after.found[i]);
    console.log(`same lists before and after: ${same}; ratio of medians ${(median(after.keys) / median(before.keys)).toFixed(3)},` +
      ` of all keys ${(after.keys.reduce((a, b) => a + b, 0) / before.keys.reduce((a, b) => a + b, 0)).toFixed(3)}`);
  }
});
