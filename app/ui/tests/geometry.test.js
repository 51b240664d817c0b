import { expect, test } from 'vitest';
import { shot_menu_position, nav_menu_position, picker_position } from '../src/lib/geometry.js';

const win = { width: 1200, height: 760 };

test.each([
  [100, 100, false, { x: 100, y: 100 }],
  [1100, 700, false, { x: 952, y: 322 }],
  [1100, 700, true, { x: 952, y: 502 }],
  [10, 10, true, { x: 10, y: 10 }],
])('shot menu at %d,%d (several: %s)', (x, y, several, pos) => {
  expect(shot_menu_position(x, y, win, several)).toEqual(pos);
});

test('navigation menu', () => {
  expect(nav_menu_position(50, 700, win)).toEqual({ x: 50, y: 600 });
  expect(nav_menu_position(1190, 10, win)).toEqual({ x: 952, y: 10 });
});

test.each([
  [300, 200, { x: 300, y: 204 }],
  [1150, 200, { x: 932, y: 204 }],
  [-20, 700, { x: 8, y: 420 }],
  [0, 0, { x: 8, y: 8 }],
])('picker under an edge at %d,%d', (left, bottom, pos) => {
  expect(picker_position(left, bottom, win)).toEqual(pos);
});

test('a tiny window keeps the picker at the margin', () => {
  expect(picker_position(500, 500, { width: 200, height: 200 })).toEqual({ x: 8, y: 8 });
});
