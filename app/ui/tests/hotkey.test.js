import { expect, test } from 'vitest';
import { record_key, caps_of } from '../src/lib/hotkey.js';

const press = (code, mods = '', extra = {}) => ({
  key: extra.key ?? code.replace(/^Key|^Digit/, '').toLowerCase(), code,
  ctrlKey: mods.includes('c'), altKey: mods.includes('a'), shiftKey: mods.includes('s'), metaKey: mods.includes('m'),
  ...extra,
});

test.each([
  ['Ctrl+Alt+K', press('KeyK', 'ca'), 'Ctrl+Alt+K'],
  ['Alt+Shift+F5', press('F5', 'as', { key: 'F5' }), 'Alt+Shift+F5'],
  ['Ctrl with the space bar', press('Space', 'c', { key: ' ' }), 'Ctrl+Space'],
  ['Shift+Ctrl+Alt+M in the core order', press('KeyM', 'sca'), 'Ctrl+Alt+Shift+M'],
  ['a digit', press('Digit7', 'c'), 'Ctrl+7'],
  ['the physical key on another layout', press('KeyV', 'ca', { key: 'м' }), 'Ctrl+Alt+V'],
  ['F12', press('F12', 'a', { key: 'F12' }), 'Alt+F12'],
])('%s is sent', (_, e, hotkey) => {
  expect(record_key(e)).toEqual({ kind: 'hotkey', hotkey });
});

test.each([
  ['Ctrl+Shift+F13', press('F13', 'cs', { key: 'F13' })],
  ['Win+Alt+K', press('KeyK', 'ma')],
  ['Shift+K', press('KeyK', 's')],
  ['Ctrl with the semicolon key', press('Semicolon', 'c', { key: ';' })],
  ['K alone', press('KeyK', '')],
])('%s is refused and recording goes on', (_, e) => {
  expect(record_key(e)).toEqual({ kind: 'error' });
});

test.each([
  ['a repeated press', press('KeyK', 'ca', { repeat: true }), 'ignore'],
  ['Ctrl alone', press('ControlLeft', 'c', { key: 'Control' }), 'ignore'],
  ['AltGraph alone', press('AltRight', '', { key: 'AltGraph' }), 'ignore'],
  ['Esc', press('Escape', '', { key: 'Escape' }), 'cancel'],
])('%s', (_, e, kind) => {
  expect(record_key(e).kind).toBe(kind);
});

test('key caps of a label', () => {
  expect(caps_of('Ctrl+Alt+V')).toEqual(['Ctrl', 'Alt', 'V']);
  expect(caps_of('')).toEqual([]);
});
