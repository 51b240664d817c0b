import { expect, test } from 'vitest';
import { place_inside, picker_point } from '../src/lib/geometry.js';

const win = { width: 1440, height: 900 };

// A menu is placed by its drawn size: the shot menu for one shot is taller in
// some languages than in others, and the picker's list grows with the folders.
test.each([
  ['where asked when it fits', { x: 100, y: 100 }, { width: 240, height: 520 }, { x: 100, y: 100 }],
  ['a tall menu opened low goes up by its height', { x: 700, y: 600 }, { width: 240, height: 520 }, { x: 700, y: 372 }],
  ['a menu opened near the right edge goes left', { x: 1400, y: 100 }, { width: 240, height: 300 }, { x: 1192, y: 100 }],
  ['the corner: both', { x: 1439, y: 899 }, { width: 260, height: 330 }, { x: 1172, y: 562 }],
  ['never past the top or the left', { x: -20, y: -5 }, { width: 240, height: 300 }, { x: 8, y: 8 }],
  ['taller than the window: its top stays inside', { x: 100, y: 500 }, { width: 240, height: 1000 }, { x: 100, y: 8 }],
])('%s', (_, at, size, pos) => {
  expect(place_inside(at, size, win)).toEqual(pos);
});

test('the picker hangs below its button', () => {
  expect(picker_point(300, 200)).toEqual({ x: 300, y: 204 });
});
