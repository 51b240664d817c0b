import { expect, test, vi } from 'vitest';
import { apply_shot_events, frame_batcher, index_of } from '../src/lib/updates.js';

const s = (id, extra = {}) => ({ id, ts: 0, ...extra });

test('added shots go where the core lists them, after every shot of their time or newer; known ids are ignored', () => {
  const shots = [s('a', { ts: 5 }), s('b', { ts: 3 })];
  const index = index_of(shots);
  const r = apply_shot_events(shots, [
    { kind: 'added', shot: s('c', { ts: 3 }) }, { kind: 'added', shot: s('a', { title: 'dup' }) },
    { kind: 'added', shot: s('d', { ts: 9 }) }, { kind: 'added', shot: s('e', { ts: 3 }) },
    { kind: 'added', shot: s('f', { ts: 1 }) }, { kind: 'added', shot: s('c', { title: 'again' }) },
  ], index);
  expect(r.shots.map((x) => x.id)).toEqual(['d', 'a', 'b', 'c', 'e', 'f']);
  expect(r.shots[1].title).toBeUndefined();
  expect(r.added.map((x) => x.id)).toEqual(['c', 'd', 'e', 'f']);
  expect(r.shots[3].title).toBeUndefined();
  // Newer than every listed shot (a clipboard shot): in front, the latest first.
  const front = apply_shot_events(r.shots, [{ kind: 'added', shot: s('g', { ts: 20 }) }, { kind: 'added', shot: s('h', { ts: 21 }) }], index);
  expect(front.shots.map((x) => x.id).slice(0, 3)).toEqual(['h', 'g', 'd']);
  // The index follows the list.
  expect([...index.keys()].sort()).toEqual(['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h']);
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
  expect(r.shots.map((x) => [x.id, x.title])).toEqual([['a', undefined], ['b', 'B'], ['c', 'new']]);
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

test('after a costly batch the next one waits three times as long, at most half a second', async () => {
  vi.useFakeTimers();
  try {
    let clock = 0;
    let cost = 40;
    const frames = [];
    const apply = vi.fn(() => { clock += cost; });
    const batcher = frame_batcher(apply, (fn) => frames.push(fn), () => clock);
    const step = (ms) => { clock += ms; vi.advanceTimersByTime(ms); };
    for (const [took, wait] of [[40, 120], [2, 6], [1000, 500]]) {
      cost = took;
      batcher.push('a');
      expect(frames).toHaveLength(1);
      frames.shift()();
      await Promise.resolve();
      // Events meanwhile are kept, and applied together once the wait is over.
      batcher.push('b');
      batcher.push('c');
      step(wait - 1);
      expect(frames, `after ${took} ms`).toHaveLength(0);
      step(1);
      expect(frames).toHaveLength(1);
      cost = 0;
      frames.shift()();
      expect(apply.mock.calls.at(-1)[0]).toEqual(['b', 'c']);
      await Promise.resolve();
    }
  } finally {
    vi.useRealTimers();
  }
});

test('the batch names the shots that came or changed in their folders, tags or trash', () => {
  const shots = [s('a', { folders: [1], tags: ['web'] }), s('b'), s('c', { tags: ['x'], trashed: 5 })];
  const cases = [
    ['a new shot in no folder and untagged', [{ kind: 'added', shot: s('n', { folders: [], tags: [] }) }], []],
    ['a new shot a rule filed', [{ kind: 'added', shot: s('n', { folders: [2] }) }], [[undefined, 'n']]],
    ['a new shot a rule tagged', [{ kind: 'added', shot: s('n', { tags: ['web'] }) }], [[undefined, 'n']]],
    ['a known id added again', [{ kind: 'added', shot: s('a', { folders: [7] }) }], []],
    ['an update of the title only', [{ kind: 'updated', shot: s('a', { folders: [1], tags: ['web'], title: 't' }) }], []],
    ['recognition that tagged a shot', [{ kind: 'updated', shot: s('b', { tags: ['receipt'] }) }], [['b', 'b']]],
    ['another folder', [{ kind: 'updated', shot: s('a', { folders: [2], tags: ['web'] }) }], [['a', 'a']]],
    ['out of the trash', [{ kind: 'updated', shot: s('c', { tags: ['x'], trashed: null }) }], [['c', 'c']]],
    ['an unknown shot updated', [{ kind: 'updated', shot: s('zz', { tags: ['x'] }) }], []],
    ['added untagged, then tagged in the same batch',
      [{ kind: 'added', shot: s('n') }, { kind: 'updated', shot: s('n', { tags: ['t'] }) }], [['n', 'n']]],
  ];
  for (const [what, batch, filed] of cases) {
    const r = apply_shot_events(shots, batch, index_of(shots));
    expect(r.filed.map(([before, after]) => [before?.id, after.id]), what).toEqual(filed);
  }
});
