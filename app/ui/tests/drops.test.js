import { expect, test } from 'vitest';
import { refuse_file_drops } from '../src/lib/drops.js';

// A stand-in for the window: the listeners by type.
function fake_window() {
  const listeners = {};
  return {
    listeners,
    addEventListener: (type, fn) => { (listeners[type] ??= []).push(fn); },
    removeEventListener: (type, fn) => { listeners[type] = listeners[type].filter((f) => f !== fn); },
  };
}

const drag = (type, types) => {
  const e = { type, dataTransfer: { types, dropEffect: 'copy' }, prevented: false };
  e.preventDefault = () => { e.prevented = true; };
  return e;
};

test.each([
  ['a dropped file is refused', 'drop', ['Files'], true, 'none'],
  ['a file dragged over is refused', 'dragover', ['application/x-moz-file', 'Files'], true, 'none'],
  ['text dragged between fields is left alone', 'drop', ['text/plain'], false, 'copy'],
])('%s', (_, type, types, prevented, effect) => {
  const w = fake_window();
  refuse_file_drops(w);
  const e = drag(type, types);
  for (const fn of w.listeners[type]) fn(e);
  expect(e.prevented).toBe(prevented);
  expect(e.dataTransfer.dropEffect).toBe(effect);
});

test('the listeners can be removed', () => {
  const w = fake_window();
  refuse_file_drops(w)();
  expect(Object.values(w.listeners).flat()).toEqual([]);
});
