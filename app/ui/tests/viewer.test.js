import { describe, expect, test } from 'vitest';
import * as V from '../src/lib/viewer.js';

const stage = V.stage_of(1000, 600);
const big = { w: 4000, h: 2000 };
const small = { w: 400, h: 300 };
const at = (view, nat = big) => ({
  scale: V.scale_of(stage, nat, view), origin: V.origin_of(stage, nat, view),
});

describe('fit', () => {
  test.each([
    ['larger picture shrinks to the stage', big, 0.25],
    ['smaller picture stays at 100 %', small, 1],
    ['tall picture fits its height', { w: 500, h: 1200 }, 0.5],
  ])('%s', (_, nat, scale) => {
    expect(V.fit_scale(stage, nat)).toBeCloseTo(scale);
  });

  test('a smaller picture is centred, and fit and 100% look the same', () => {
    const fit = at(V.FIT_VIEW, small);
    const actual = at(V.actual_size(stage, small), small);
    expect(fit).toEqual({ scale: 1, origin: { x: 300, y: 150 } });
    expect(actual).toEqual(fit);
  });

  test('a zero-sized stage and a shot without a size count as 1', () => {
    expect(V.stage_of(0, -5)).toEqual({ w: 1, h: 1 });
    expect(V.natural_of({ width: 0 })).toEqual({ w: 1, h: 1 });
  });
});

describe('zoom', () => {
  test.each([
    [0.01, 0.05, '5%'],
    [0.05, 0.05, '5%'],
    [20, 8, '800%'],
    [1.5, 1.5, '150%'],
  ])('zoom to %f stops at %f', (z, expected, label) => {
    const v = V.zoom_about(stage, big, V.FIT_VIEW, z);
    expect(v.zoom).toBe(expected);
    expect(v.fit).toBe(false);
    expect(V.percent(V.scale_of(stage, big, v))).toBe(label);
  });

  test('the picture point under the pointer stays put', () => {
    const from = V.zoom_about(stage, big, V.FIT_VIEW, 0.5);
    const p = { x: 700, y: 200 };
    const before = V.to_fraction(p.x, p.y, V.origin_of(stage, big, from), V.shown_of(big, 0.5));
    const to = V.zoom_about(stage, big, from, 1.0, p.x, p.y);
    const after = V.to_fraction(p.x, p.y, V.origin_of(stage, big, to), V.shown_of(big, 1.0));
    expect(after.x).toBeCloseTo(before.x, 9);
    expect(after.y).toBeCloseTo(before.y, 9);
  });

  test('zoom in and out step by 1.25 from the current scale', () => {
    expect(V.zoom_in(stage, big, V.FIT_VIEW).zoom).toBeCloseTo(0.3125);
    expect(V.zoom_out(stage, big, V.FIT_VIEW).zoom).toBeCloseTo(0.2);
  });

  test('the wheel with Ctrl zooms twice as fast per notch', () => {
    const plain = Math.log(V.wheel_factor(-100, false));
    const ctrl = Math.log(V.wheel_factor(-100, true));
    expect(ctrl).toBeCloseTo(2 * plain);
    expect(V.wheel_factor(100, false)).toBeLessThan(1);
  });

  test('100% of a larger picture shows its top-left edge', () => {
    expect(V.actual_size(stage, big)).toEqual({ fit: false, zoom: 1, pan: { x: 0, y: 0 } });
    expect(V.actual_size(stage, { w: 800, h: 900 }).pan).toEqual({ x: 100, y: 0 });
  });
});

describe('pan', () => {
  test.each([
    ['dragged past the left edge', { x: 100, y: -50 }, { x: 0, y: -50 }],
    ['dragged past the right and bottom edges', { x: -9000, y: -9000 }, { x: -3000, y: -1400 }],
    ['inside the range', { x: -1500, y: -700 }, { x: -1500, y: -700 }],
  ])('%s is clamped', (_, pan, origin) => {
    expect(V.origin_of(stage, big, { fit: false, zoom: 1, pan })).toEqual(origin);
  });

  test('a direction that fits stays centred whatever the pan', () => {
    const nat = { w: 4000, h: 400 };
    expect(V.origin_of(stage, nat, { fit: false, zoom: 1, pan: { x: -10, y: -999 } })).toEqual({ x: -10, y: 100 });
  });

  test('can pan only when the shown picture is larger than the stage by more than a pixel', () => {
    expect(V.can_pan(stage, big, V.FIT_VIEW)).toBe(false);
    expect(V.can_pan(stage, big, { fit: false, zoom: 1, pan: { x: 0, y: 0 } })).toBe(true);
    expect(V.can_pan(stage, { w: 1001, h: 600 }, { fit: false, zoom: 1, pan: { x: 0, y: 0 } })).toBe(false);
  });

  test('dragging from fit takes the fitted scale and origin', () => {
    expect(V.drag_start(stage, big, V.FIT_VIEW)).toEqual({ fit: false, zoom: 0.25, pan: { x: 0, y: 50 } });
  });
});

describe('rectangles', () => {
  const shown = { w: 500, h: 250 };
  test.each([
    ['6 x 6 screen pixels are kept', 6, 6, true],
    ['5 pixels wide are dropped', 5, 40, false],
    ['5 pixels high are dropped', 40, 5, false],
  ])('%s', (_, w, h, kept) => {
    expect(V.big_enough({ x: 0, y: 0, w: w / shown.w, h: h / shown.h }, shown)).toBe(kept);
  });

  test('at a low zoom a 6-pixel rectangle covers many picture pixels and is kept', () => {
    const tiny = V.shown_of(big, 0.05);
    const r = { x: 0, y: 0, w: 6 / tiny.w, h: 6 / tiny.h };
    expect(V.big_enough(r, tiny)).toBe(true);
    expect(r.w * big.w).toBeCloseTo(120);
  });

  test('the rectangle between two points, whichever way it was drawn', () => {
    expect(V.rect_between({ x: 0.75, y: 0.25 }, { x: 0.25, y: 0.5 })).toEqual({ x: 0.25, y: 0.25, w: 0.5, h: 0.25 });
  });

  test('pointer fractions are clamped to the picture', () => {
    expect(V.to_fraction(-50, 900, { x: 0, y: 0 }, shown)).toEqual({ x: 0, y: 1 });
    expect(V.to_fraction(250, 125, { x: 0, y: 0 }, shown)).toEqual({ x: 0.5, y: 0.5 });
  });
});

test.each([
  ['thumbnail narrower than the record', { w: 3840, h: 2160 }, 3840, 400, 225, null],
  ['full picture of the recorded size', { w: 3840, h: 2160 }, 3840, 3840, 2160, null],
  ['full picture larger than recorded', { w: 1, h: 1 }, 1, 800, 600, { w: 800, h: 600 }],
  ['broken picture', { w: 10, h: 10 }, 10, 0, 0, null],
])('loaded picture: %s', (_, current, recorded, w, h, next) => {
  expect(V.loaded_natural(current, recorded, w, h)).toEqual(next);
});

describe('previous and next', () => {
  test.each([
    [5, 2, 1, 3], [5, 4, 1, 4], [5, 0, -1, 0], [5, 3, 5, 4], [5, 3, -5, 0], [5, -1, 1, 1], [0, 0, 1, -1],
  ])('list of %d at %d moved by %d', (n, i, k, to) => {
    expect(V.step_index(n, i, k)).toBe(to);
  });

  const list = [{ id: 'a' }, { id: 'b' }, { id: 'c' }];
  test.each([
    ['a shot in the middle left: the next one takes its place', list, 1, 'b'],
    ['the last shot left: the new last one', list, 3, 'c'],
    ['the only shot left: close', [], 0, null],
  ])('%s', (_, l, last, id) => {
    expect(V.recovery_id(l, last)).toBe(id);
  });
});

describe('keys', () => {
  const st = { menu: false, blur: false, region: false, trashed: false };
  test.each([
    [{ key: 'ArrowRight' }, st, 'next'],
    [{ key: 'PageUp' }, st, 'prev'],
    [{ key: 'Home' }, st, 'first'],
    [{ key: 'End' }, st, 'last'],
    [{ key: '0', ctrlKey: true, code: 'Digit0' }, st, 'fit'],
    [{ key: '1', metaKey: true, code: 'Digit1' }, st, 'actual'],
    [{ key: '=', ctrlKey: true }, st, 'zoom-in'],
    [{ key: '_' }, st, 'zoom-out'],
    [{ key: 'c', ctrlKey: true, code: 'KeyC' }, st, 'copy'],
    [{ key: 'f', ctrlKey: true, code: 'KeyF' }, st, 'search'],
    [{ key: 'Delete' }, st, 'trash'],
    [{ key: 'Delete' }, { ...st, trashed: true }, 'purge'],
    [{ key: 'A' }, st, 'region'],
    [{ key: 'ф' }, st, 'region'],
    [{ key: 'a' }, { ...st, trashed: true }, null],
    [{ key: 'И' }, st, 'blur'],
    [{ key: 'b' }, { ...st, trashed: true }, null],
    [{ key: 'е' }, st, 'text'],
    [{ key: 'a', ctrlKey: true, code: 'KeyA' }, st, null],
    [{ key: 'z', ctrlKey: true, code: 'KeyZ' }, { ...st, blur: true }, 'blur-undo'],
    [{ key: 'Enter' }, { ...st, blur: true }, 'blur-save'],
    [{ key: 'Enter' }, st, 'none'],
    [{ key: ' ' }, st, 'none'],
  ])('%o', (e, s, action) => {
    expect(V.key_action(e, s)).toBe(action);
  });

  test('Esc closes the menu, then blur mode, then region mode, then the viewer', () => {
    expect(V.key_action({ key: 'Escape' }, { menu: true, blur: true, region: false })).toBe('close-menu');
    expect(V.key_action({ key: 'Escape' }, { menu: false, blur: true, region: false })).toBe('blur-off');
    expect(V.key_action({ key: 'Escape' }, { menu: false, blur: false, region: true })).toBe('region-off');
    expect(V.key_action({ key: 'Escape' }, st)).toBe('close');
  });

  test('Ctrl+C with a text selection is left to the browser', () => {
    expect(V.key_action({ key: 'c', ctrlKey: true, code: 'KeyC' }, st, true)).toBe('browser-copy');
  });
});

describe("an area's remove button", () => {
  const st = V.stage_of(800, 500);
  const zoombar = V.zoombar_box(st, { w: 250, h: 36 });
  const r = V.REMOVE_RADIUS;
  const area = (left, top, width, height) => ({ left, top, width, height });
  const free_of = (p, c) => p.x + r <= c.left || p.x - r >= c.left + c.width || p.y + r <= c.top || p.y - r >= c.top + c.height;

  test.each([
    ['sits on the top-right corner', area(100, 100, 200, 50), { x: 300, y: 100 }],
    ['comes inside at the picture top', area(300, 0, 200, 40), { x: 500, y: r }],
    ['comes inside at the right edge', area(600, 200, 200, 40), { x: 800 - r, y: 200 }],
    ['of an area running past the top-right, at the stage corner', area(500, -300, 900, 400), { x: 800 - r, y: r }],
    ['of a sliver at the left edge, whole in the stage', area(-300, 50, 302, 40), { x: r, y: 50 }],
  ])('%s', (_, b, spot) => {
    expect(V.remove_spot(b, st, [zoombar])).toEqual(spot);
  });

  test('keeps off the zoom bar, at the nearest free place', () => {
    // A strip along the picture's bottom, its corner under the zoom bar.
    const spot = V.remove_spot(area(40, zoombar.top + 10, 700, 60), st, [zoombar]);
    expect(free_of(spot, zoombar)).toBe(true);
    expect(spot).toEqual({ x: 740, y: zoombar.top - 2 - r });
    // Where the stage has no room above the bar, it goes beside it.
    const low = V.stage_of(800, 60);
    const bar = V.zoombar_box(low, { w: 250, h: 36 });
    const beside = V.remove_spot(area(0, 5, 790, 50), low, [bar]);
    expect(free_of(beside, bar)).toBe(true);
    expect(beside.x).toBeLessThan(bar.left);
  });

  test('none while the area is out of sight', () => {
    expect(V.remove_spot(area(-400, 10, 300, 50), st)).toBeNull();
    expect(V.remove_spot(area(100, 520, 50, 50), st)).toBeNull();
  });
});
