import { describe, expect, test } from 'vitest';
import { quick_list, quick_key, next_tab, row_digit, quick_time, by_newest } from '../src/lib/quick.js';

const shots = Array.from({ length: 90 }, (_, i) => ({
  id: `q${i}`, ts: 1000 - i, app: i % 2 ? 'Telegram' : 'Excel', path: `/p/file${i}.png`, title: i === 5 ? 'Invoice' : null,
  pinned: i % 10 === 0, trashed: i >= 80 ? 5 : null, source: 'clipboard',
}));
const o = (x = {}) => ({ tab: 'recent', target: '', search: '', hits: new Set(), app_label: (a) => a, title_of: (s) => s.title ?? 'Shot', ...x });

describe('the shown list', () => {
  test('the newest 60 not in the trash', () => {
    const list = quick_list(by_newest(shots.slice().reverse()), o());
    expect(list).toHaveLength(60);
    expect(list[0].id).toBe('q0');
  });
  test('tabs and search', () => {
    expect(quick_list(shots, o({ tab: 'pinned' })).map((s) => s.id)).toEqual(['q0', 'q10', 'q20', 'q30', 'q40', 'q50', 'q60', 'q70']);
    expect(quick_list(shots, o({ tab: 'app', target: 'Telegram' })).every((s) => s.app === 'Telegram')).toBe(true);
    expect(quick_list(shots, o({ tab: 'app', target: '' }))).toEqual([]);
    expect(quick_list(shots, o({ search: ' INVOICE ' })).map((s) => s.id)).toEqual(['q5']);
    expect(quick_list(shots, o({ search: 'file7.png' })).map((s) => s.id)).toEqual(['q7']);
    expect(quick_list(shots, o({ search: 'zzz', hits: new Set(['q3', 'q85']) })).map((s) => s.id)).toEqual(['q3']);
  });
});

describe('keys', () => {
  const state = (x = {}) => ({ picked: 0, cursor: 7, length: 20, search: '', ...x });
  const key = (k, extra = {}) => ({ key: k, code: '', ctrl: false, meta: false, alt: false, shift: false, ...extra });
  test.each([
    [key('Escape'), state(), { type: 'hide' }],
    [key('Escape'), state({ picked: 2 }), { type: 'unpick' }],
    [key('Enter'), state(), { type: 'paste', index: 7, text: false }],
    [key('Enter', { shift: true }), state(), { type: 'paste', index: 7, text: true }],
    [key('Enter', { shift: true }), state({ picked: 1 }), { type: 'paste_picked', text: true }],
    [key(' ', { code: 'Space', ctrl: true }), state(), { type: 'pick', index: 7 }],
    [key('ArrowRight'), state(), { type: 'cursor', to: 8 }],
    [key('ArrowRight'), state({ cursor: 19 }), { type: 'cursor', to: 19 }],
    [key('ArrowLeft'), state({ cursor: 0 }), { type: 'cursor', to: 0 }],
    [key('ArrowDown'), state(), { type: 'cursor', to: 13 }],
    [key('ArrowDown'), state({ cursor: 17 }), { type: 'cursor', to: 19 }],
    [key('ArrowUp'), state({ cursor: 3 }), { type: 'cursor', to: 0 }],
    [key('ArrowUp'), state({ length: 0, cursor: 0 }), { type: 'none' }],
    [key('Tab'), state(), { type: 'tab', step: 1 }],
    [key('Tab', { shift: true }), state(), { type: 'tab', step: -1 }],
    // Digits by key position: "1" on any layout, here a Ukrainian "1" and a French "&".
    [key('1', { code: 'Digit1' }), state(), { type: 'paste', index: 0, text: false }],
    [key('&', { code: 'Digit1' }), state(), { type: 'paste', index: 0, text: false }],
    [key('!', { code: 'Digit6', shift: true }), state(), { type: 'paste', index: 5, text: true }],
    [key('3', { code: 'Digit3', ctrl: true }), state(), { type: 'pick', index: 2 }],
    [key('3', { code: 'Digit3' }), state({ picked: 1 }), { type: 'pick', index: 2 }],
    [key('3', { code: 'Digit3' }), state({ search: 'x' }), null],
    [key('3', { code: 'Digit3', alt: true }), state(), null],
    [key('3', { code: 'Digit3', meta: true }), state(), null],
    [key('7', { code: 'Digit7' }), state(), null],
    [key('3', { code: 'Numpad3' }), state(), null],
    [key('a', { code: 'KeyA' }), state(), null],
  ])('%j in %j', (e, s, action) => {
    expect(quick_key(e, s)).toEqual(action);
  });

  test('tabs wrap around', () => {
    expect(next_tab('app', 1)).toBe('recent');
    expect(next_tab('recent', -1)).toBe('app');
    expect(next_tab('recent', 1)).toBe('pinned');
    expect(row_digit('Digit0')).toBe(null);
  });

  test('time labels of the cards', () => {
    const f = { midnight: 100 * 86_400_000, format_time: () => 'T', translate: (k) => k, format_short_date: () => 'D' };
    expect(quick_time(f.midnight, f)).toBe('T');
    expect(quick_time(f.midnight - 1, f)).toBe('date.yesterdayShort');
    expect(quick_time(f.midnight - 86_400_000, f)).toBe('date.yesterdayShort');
    expect(quick_time(f.midnight - 86_400_001, f)).toBe('D');
  });
});
