import { expect, test } from 'vitest';
import * as F from '../src/lib/first_run.js';

const stats = [
  { path: '/home/u/Pictures/Screenshots', label: 'Знімки екрана', all_images: true, count: 4, bytes: 400 },
  { path: '/home/u/Downloads', label: 'Завантаження', all_images: false, count: 2, bytes: 200 },
  { path: '/home/u/Desktop', label: 'Робочий стіл', all_images: false, count: 0, bytes: 0 },
];

test('places from the preview: Downloads and empty places are not ticked', () => {
  expect(F.places_of(stats).map((p) => [p.on, p.custom])).toEqual([[true, false], [false, false], [false, false]]);
});

test('an empty place never counts, even ticked', () => {
  const places = F.places_of(stats).map((p) => ({ ...p, on: true }));
  expect(F.total(places)).toEqual({ count: 6, bytes: 600 });
});

test('a folder already listed is ticked instead of added; the same name in other letter case is another folder', () => {
  const ticked = F.tick_known(F.places_of(stats), '/home/u/Downloads');
  expect(ticked[1].on).toBe(true);
  expect(ticked.length).toBe(3);
  expect(F.tick_known(ticked, '/home/u/downloads')).toBeNull();
  expect(F.tick_known(ticked, '/elsewhere')).toBeNull();
});

test('a user folder joins ticked and custom', () => {
  const added = F.add_custom([], { path: '/x', label: 'x', all_images: true, count: 0, bytes: 0 });
  expect(added[0]).toMatchObject({ on: true, custom: true });
  expect(F.chosen(added)).toEqual([]);
});

test('the choices: only chosen places, in the core shape', () => {
  const c = F.choices({ lang: 'en', capture: false, keep_days: 30, autostart: true, places: F.places_of(stats) });
  expect(c).toEqual({
    ui_lang: 'en', capture: false, keep_days: 30, autostart: true,
    places: [{ path: '/home/u/Pictures/Screenshots', label: 'Знімки екрана', all_images: true }],
  });
  expect(F.choices({ lang: 'uk', capture: true, keep_days: 14, autostart: true, places: null }).places).toEqual([]);
});
