import { expect, test, vi } from 'vitest';
import { apply_shot_events, frame_batcher, index_of } from '../src/lib/updates.js';

const s = (id, extra = {}) => ({ id, ts: 0, ...extra });

test('added shots go to the front, latest first; known ids are ignored', () => {
  const shots = [s('a'), s('b')];
  const index = index_of(shots);
  const r = apply_shot_events(shots, [
    { kind: 'added', shot: s('c') }, { kind: 'added', shot: s('a', { title: 'dup' }) }, { kind: 'added', shot: s('d') },
    { kind: 'added', shot: s('c', { title: 'again' }) },
  ], index);
  expect(r.shots.map((x) => x.id)).toEqual(['d', 'c', 'a', 'b']);
  expect(r.shots[2].title).toBeUndefined();
  expect(r.added.map((x) => x.id)).toEqual(['c', 'd']);
  expect(r.shots[1].title).toBeUndefined();
  // The index follows the list.
  expect([...index.keys()].sort()).toEqual(['a', 'b', 'c', 'd']);
});

test('updates replace by id, also of a shot added in the same batch; unknown ids change nothing', () => {
  const shots = [s('a'), s('b')];
  const index = index_of(shots);
  const r = apply_shot_events(shots, [
    { kind: 'added', shot: s('c') },
    { kind: 'updated', shot: s('c', { title: 'new' }) },
    { kind: 'updated', shot: s('b', { title: 'B' }) },
    { kind: 'updated', shot: s('zz') },
    { kind: 'updated', shot: null },
  ], index);
  expect(r.shots.map((x) => [x.id, x.title])).toEqual([['c', 'new'], ['a', undefined], ['b', 'B']]);
  expect(shots[1].title).toBeUndefined(); // a new array, the old one untouched
  expect(index.get('b').title).toBe('B');
  expect(index.has('zz')).toBe(false);
  const none = apply_shot_events(shots, [{ kind: 'updated', shot: s('zz') }], index_of(shots));
  expect(none.shots).toBe(shots);
});

test('a burst of events is applied once per frame', () => {
  const frames = [];
  const apply = vi.fn();
  const batcher = frame_batcher(apply, (fn) => frames.push(fn));
  for (let i = 0; i < 5000; i++) batcher.push(i);
  expect(frames).toHaveLength(1);
  expect(apply).not.toHaveBeenCalled();
  frames.shift()();
  expect(apply).toHaveBeenCalledTimes(1);
  expect(apply.mock.calls[0][0]).toHaveLength(5000);
  batcher.push('late');
  batcher.drop();
  frames.shift()();
  expect(apply).toHaveBeenCalledTimes(1);
});
