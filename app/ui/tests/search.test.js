import { describe, expect, test } from 'vitest';
import { text_search } from '../src/lib/search.js';
import { haystack_of, title_of } from '../src/lib/list.js';
import { shots_of_tables } from '../src/lib/shot_table.js';
import { translate_in, app_label_in, format_long_date_in } from '../src/lib/i18n_core.js';
import { views, tables_of } from './shot_fixtures.js';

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
