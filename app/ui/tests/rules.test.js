import { describe, expect, test } from 'vitest';
import * as R from '../src/lib/rules.js';

const rule = (o) => ({ id: 'r1', on: true, when: 'app', value: '', folder: null, tag: '', keep: null, ...o });

describe('terms and missing parts', () => {
  test.each([
    ['Telegram, Viber', ['telegram', 'viber']],
    [' ,; \n , ', []],
    ['чек;\nСУМА', ['чек', 'сума']],
  ])('terms of %j', (value, terms) => {
    expect(R.terms_of(value)).toEqual(terms);
  });

  test.each([
    ['a new empty rule lacks its value', rule({}), 'value'],
    ['separators and blanks only count as empty', rule({ value: ' , ;\n', keep: 7 }), 'value'],
    ['a word without an action lacks the action', rule({ value: 'Telegram' }), 'action'],
    ['a blank tag is no action', rule({ value: 'Telegram', tag: '   ' }), 'action'],
    ['a keep time finishes it', rule({ value: 'Telegram', keep: 7 }), null],
    ['keep "forever" (0) is an action', rule({ value: 'Telegram', keep: 0 }), null],
    ['a folder finishes it', rule({ value: 'x', folder: 3 }), null],
    ['a tag finishes it', rule({ value: 'x', tag: 'work' }), null],
  ])('%s', (_, r, part) => {
    expect(R.missing_part(r)).toBe(part);
  });
});

test('only finished rules are sent, in order, in the core shape', () => {
  const list = [
    rule({ id: 'a', value: 'Telegram', keep: 7 }),
    rule({ id: 'b', value: 'Viber' }),
    rule({ id: 'c', when: 'source', value: 'browser', tag: 'web', folder: undefined, keep: undefined }),
  ];
  expect(R.rules_to_save(list)).toEqual([
    { id: 'a', on: true, when: 'app', value: 'Telegram', folder: null, tag: '', keep: 7 },
    { id: 'c', on: true, when: 'source', value: 'browser', folder: null, tag: 'web', keep: null },
  ]);
});

test('saved rules replace their local copies; unfinished ones stay', () => {
  const list = [rule({ id: 'a', value: ' Telegram ', keep: 7 }), rule({ id: 'b' })];
  const merged = R.merge_saved(list, [{ id: 'a', on: true, when: 'app', value: 'Telegram', folder: null, keep: 7 }]);
  expect(merged[0]).toMatchObject({ value: 'Telegram', tag: '' });
  expect(merged[1]).toBe(list[1]);
});

test.each([
  ['##work', 'work'],
  ['  #Чеки ', 'Чеки'],
  ['a#b', 'a#b'],
])('tag %j is stored as %j', (typed, tag) => {
  expect(R.clean_tag(typed)).toBe(tag);
});

test('switching the condition resets the value', () => {
  const r = rule({ value: 'Telegram' });
  expect(R.with_when(r, 'source').value).toBe('browser');
  expect(R.with_when(R.with_when(r, 'source'), 'app').value).toBe('');
});

test('apply all needs a rule that is on and finished', () => {
  expect(R.can_apply_all([rule({ value: 'x', keep: 7, on: false }), rule({ value: 'y' })])).toBe(false);
  expect(R.can_apply_all([rule({ value: 'x', keep: 7 })])).toBe(true);
});

test('a deleted rule comes back at its place, or at the end of a shorter list', () => {
  expect(R.put_back(['a', 'c'], 'b', 1)).toEqual(['a', 'b', 'c']);
  expect(R.put_back(['a'], 'z', 4)).toEqual(['a', 'z']);
});

test('a new rule, and one made from an idea', () => {
  expect(R.new_rule(1700)).toEqual(rule({ id: 'r1700' }));
  const idea = R.ideas((k) => ({ 'rules.idea2Words': 'чек, сума', 'rules.idea2Tag': 'Чеки' })[k] ?? k)[1];
  expect(R.new_rule(5, idea.rule)).toMatchObject({ when: 'text', value: 'чек, сума', tag: 'Чеки' });
  expect(R.is_finished(R.new_rule(5, R.ideas((k) => k)[0].rule))).toBe(true);
});

// Each application idea matches the name a program running on Linux gives its
// shots (app/src/foreground names a program by its executable).
test('the application ideas match what Linux programs record', () => {
  const recorded = R.match_index([
    { app: 'Telegram', source: 'clipboard', trashed: null },
    { app: 'Soffice', source: 'clipboard', trashed: null },
  ]);
  const apps = R.ideas((k) => k).filter((i) => i.rule.when === 'app');
  expect(apps.map((i) => R.match_count(i.rule, recorded))).toEqual([1, 1]);
});

describe('match counts', () => {
  const shots = [
    { app: 'Telegram', source: 'clipboard', trashed: null },
    { app: 'Telegram Desktop', source: 'clipboard', trashed: null },
    { app: 'telegram', source: 'browser', trashed: 5 },
    { app: 'Firefox', source: 'browser', trashed: null },
    { app: 'Зображення', source: 'import', trashed: null },
  ];
  const index = R.match_index(shots);
  test.each([
    ['"tele" matches Telegram by substring, any case', rule({ value: 'tele' }), 2],
    ['two terms', rule({ value: 'tele, fox' }), 3],
    ['source: exact values only', rule({ when: 'source', value: 'browser' }), 1],
    ['source: a part of a value does not count', rule({ when: 'source', value: 'brow' }), 0],
    ['no terms', rule({ value: ' , ' }), 0],
  ])('%s', (_, r, n) => {
    expect(R.match_count(r, index)).toBe(n);
  });

  test('the application list leaves out imports and repeats', () => {
    expect(R.app_list(shots)).toEqual(['Firefox', 'Telegram', 'Telegram Desktop', 'telegram']);
  });
});
