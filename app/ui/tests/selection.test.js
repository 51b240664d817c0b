import { describe, expect, test } from 'vitest';
import { EMPTY, click, check, clear, pick_many, all_picked, day_ids, targets } from '../src/lib/selection.js';

const list = ['a', 'b', 'c', 'd', 'e'];

describe('selection', () => {
  test('a plain click selects and anchors', () => {
    expect(click(EMPTY, list, 'c')).toMatchObject({ selected: 'c', anchor: 'c', mode: false, picked: [] });
  });

  test('Shift without an earlier click selects the card only; after a click it picks the range', () => {
    expect(click(EMPTY, list, 'd', { shift: true })).toMatchObject({ selected: 'd', mode: false, picked: [] });
    const s = click(click(EMPTY, list, 'd'), list, 'b', { shift: true });
    expect(s).toMatchObject({ mode: true, picked: ['b', 'c', 'd'], anchor: 'd' });
    // More ranges add without duplicates; the anchor stays.
    expect(click(s, list, 'e', { shift: true }).picked).toEqual(['b', 'c', 'd', 'e']);
  });

  test('an anchor no longer listed gives no range', () => {
    const s = { ...EMPTY, selected: 'x', anchor: 'x' };
    expect(click(s, list, 'b', { shift: true })).toMatchObject({ selected: 'b', anchor: 'b', mode: false });
    expect(click({ ...s, mode: true, picked: ['a'] }, list, 'b', { shift: true }).picked).toEqual(['a', 'b']);
  });

  test('Ctrl picks the selected shot first, then toggles', () => {
    const s = click(click(EMPTY, list, 'a'), list, 'c', { ctrl: true });
    expect(s).toMatchObject({ mode: true, picked: ['a', 'c'], anchor: 'c' });
    expect(click(s, list, 'a', { ctrl: true }).picked).toEqual(['c']);
    // Ctrl on the selected shot itself picks it alone.
    expect(click(click(EMPTY, list, 'a'), list, 'a', { ctrl: true }).picked).toEqual(['a']);
    // A selected shot outside the list is not picked.
    expect(click({ ...EMPTY, selected: 'zz' }, list, 'b', { ctrl: true }).picked).toEqual(['b']);
  });

  test('in selection mode a click toggles; a checkbox turns the mode on', () => {
    const s = check(EMPTY, list, 'b');
    expect(s).toMatchObject({ mode: true, picked: ['b'], anchor: 'b' });
    expect(click(s, list, 'd')).toMatchObject({ picked: ['b', 'd'], anchor: 'd' });
    expect(click(click(s, list, 'd'), list, 'b').picked).toEqual(['d']);
    expect(check(s, list, 'e', { shift: true }).picked).toEqual(['b', 'c', 'd', 'e']);
  });

  test('clearing ends the mode and forgets picks and anchor, not the selected shot', () => {
    const s = clear({ selected: 'a', mode: true, picked: ['a', 'b'], anchor: 'b' });
    expect(s).toEqual({ selected: 'a', mode: false, picked: [], anchor: null });
  });

  test('picking a day or the list, and unpicking it when all are picked', () => {
    let s = pick_many({ ...EMPTY, mode: true, picked: ['e'] }, ['a', 'b']);
    expect(s.picked).toEqual(['e', 'a', 'b']);
    expect(all_picked(s, ['a', 'b'])).toBe(true);
    s = pick_many(s, ['a', 'b']);
    expect(s.picked).toEqual(['e']);
    expect(all_picked(s, [])).toBe(false);
  });

  test('the ids of a day', () => {
    const shots = [{ id: 'a', ts: 1 }, { id: 'b', ts: 1 }, { id: 'c', ts: 1 }, { id: 'd', ts: 2 }];
    const label = (ts) => `day${ts}`;
    const drawn = { label: 'day1', items: shots.slice(0, 2) };
    expect(day_ids(drawn, shots, true, label)).toEqual(['a', 'b']);
    expect(day_ids(drawn, shots, false, label)).toEqual(['a', 'b', 'c']);
    const big = { label: 'day1', items: Array.from({ length: 60 }, () => shots[0]) };
    expect(day_ids(big, shots, true, label)).toEqual(['a', 'b', 'c']);
  });

  test('targets: the picks in selection mode, else the selected shot when listed', () => {
    expect(targets({ ...EMPTY, mode: true, picked: ['a', 'b'], selected: 'c' }, true)).toEqual(['a', 'b']);
    expect(targets({ ...EMPTY, selected: 'c' }, true)).toEqual(['c']);
    expect(targets({ ...EMPTY, selected: 'c' }, false)).toEqual([]);
  });
});
