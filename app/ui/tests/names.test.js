import { expect, test } from 'vitest';
import { names_after } from '../src/lib/names.js';

const folders = [{ id: 1, name: 'Work', color: '#3c78d8', count: 1 }, { id: 2, name: 'Tax', color: '#038387', count: 0 }];
const tags = [{ name: '2026', count: 1 }, { name: 'Web', count: 2 }, { name: 'мій', count: 0 }];
const shot = (extra = {}) => ({ id: 'x', trashed: null, folders: [], tags: [], ...extra });

test('shots that gain folders or tags are counted as the core counts them', () => {
  const cases = [
    ['a new shot filed and tagged by a rule', [[null, shot({ folders: [1], tags: ['web'] })]],
      { Work: 2, Tax: 0 }, [['2026', 1], ['Web', 3], ['мій', 0]]],
    // By code points, as the core sorts the UTF-8 bytes: U+FF5A before U+1D4B3.
    ['a new tag, placed by its lower-case text', [[null, shot({ tags: ['Zeta', 'alpha', '𝒳', 'ｚ', 'ї'] })]],
      { Work: 1, Tax: 0 }, [['2026', 1], ['alpha', 1], ['Web', 2], ['Zeta', 1], ['мій', 0], ['ї', 1], ['ｚ', 1], ['𝒳', 1]]],
    ['a new shot in the trash: listed, not counted', [[null, shot({ trashed: 9, folders: [2], tags: ['new'] })]],
      { Work: 1, Tax: 0 }, [['2026', 1], ['new', 0], ['Web', 2], ['мій', 0]]],
    ['a folder id twice counts once, a tag in two forms twice', [[null, shot({ folders: [2, 2], tags: ['МІЙ', 'мій'] })]],
      { Work: 1, Tax: 1 }, [['2026', 1], ['Web', 2], ['мій', 2]]],
    ['recognised text tags a filed shot', [[shot({ folders: [1] }), shot({ folders: [1], tags: ['web'] })]],
      { Work: 1, Tax: 0 }, [['2026', 1], ['Web', 3], ['мій', 0]]],
    ['two shots of one batch', [[null, shot({ folders: [2] })], [null, shot({ id: 'y', folders: [2], tags: ['2026'] })]],
      { Work: 1, Tax: 2 }, [['2026', 2], ['Web', 2], ['мій', 0]]],
  ];
  for (const [what, changes, counts, listed] of cases) {
    const r = names_after(folders, tags, changes);
    expect(Object.fromEntries(r.folders.map((f) => [f.name, f.count])), what).toEqual(counts);
    expect(r.tags.map((t) => [t.name, t.count]), what).toEqual(listed);
  }
  // The lists before stay as they were.
  expect(folders[0].count).toBe(1);
  expect(tags.map((t) => t.count)).toEqual([1, 2, 0]);
});

test('what the page cannot count is left to the core', () => {
  const cases = [
    ['a folder not listed yet', [[null, shot({ folders: [9] })]]],
    ['a shot out of a folder', [[shot({ folders: [1] }), shot()]]],
    ['a tag taken away', [[shot({ tags: ['Web'] }), shot({ tags: [] })]]],
    ['a shot to the trash', [[shot({ tags: ['Web'] }), shot({ tags: ['Web'], trashed: 5 })]]],
    ['a shot out of the trash', [[shot({ trashed: 5 }), shot()]]],
  ];
  for (const [what, changes] of cases) expect(names_after(folders, tags, changes), what).toBeNull();
});
