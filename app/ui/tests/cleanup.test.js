import { describe, expect, test } from 'vitest';
import * as C from '../src/lib/cleanup.js';

const shot = (id, days_left, ts, extra = {}) => ({
  id, days_left, ts, cleanup: true, pinned: false, trashed: null, added: ts, bytes: 1000, ...extra,
});

const shots = [
  shot('late', 5, 100),
  shot('none', null, 50),
  shot('soon-new', 1, 300),
  shot('soon-old', 1, 200),
  shot('other', 0, 400, { cleanup: false }),
];

test('candidates: soonest first, older first among equals, without a keep time last', () => {
  expect(C.candidates_of(shots).map((s) => s.id)).toEqual(['soon-old', 'soon-new', 'late', 'none']);
});

test('forever flag from a keep time of 0', () => {
  expect(C.start(shots, 0).forever).toBe(true);
  expect(C.start(shots, 14).forever).toBe(false);
});

describe('deciding', () => {
  test.each([
    ['trash', 'left', { name: 'trash_shots', args: { ids: ['soon-old'] } }],
    ['pin', 'up', { name: 'set_pinned', args: { ids: ['soon-old'], pinned: true } }],
    ['keep', 'right', { name: 'keep_shots', args: { ids: ['soon-old'] } }],
  ])('%s sends its command and moves on', (kind, dir, command) => {
    const r = C.decide(C.start(shots, 14), kind);
    expect(r.command).toEqual(command);
    expect(r.state.dir).toBe(dir);
    expect(r.state.pos).toBe(1);
    expect(r.state.history[0].prev).toEqual({ id: 'soon-old', pinned: false, trashed: null, added: 200 });
  });

  test('the last card finishes the deck; nothing happens after that', () => {
    let st = C.start(shots, 14);
    let r;
    for (const kind of ['trash', 'pin', 'keep', 'keep']) {
      r = C.decide(st, kind);
      st = r.state;
    }
    expect(r.finished_now).toBe(true);
    expect(C.finished(st)).toBe(true);
    expect(C.decide(st, 'trash').command).toBeNull();
    expect(C.totals(st)).toEqual({ trashed: 1, kept: 2, pinned: 1, freed: 1000 });
    expect(C.progress(st)).toEqual({ done: 4, percent: 100 });
  });
});

describe('undo', () => {
  const decided = (...kinds) => kinds.reduce((st, k) => C.decide(st, k).state, C.start(shots, 14));

  test('undo last brings the card back, even after the deck was finished', () => {
    const st = decided('trash', 'pin', 'keep', 'keep');
    const r = C.undo_last(st);
    expect(r.state.pos).toBe(3);
    expect(r.state.dir).toBe('back');
    expect(r.command).toEqual({ name: 'restore_state', args: { items: [{ id: 'none', pinned: false, trashed: null, added: 50 }] } });
    expect(C.finished(r.state)).toBe(false);
  });

  test('undo last with an empty history does nothing', () => {
    const st = C.start(shots, 14);
    expect(C.undo_last(st)).toEqual({ state: st, command: null, reload: false });
  });

  test('undo all after three decisions and a copy removal: one restore, first card', () => {
    let st = decided('trash', 'pin', 'keep');
    // 'late' was kept (its keep time restarted at 900), then removed as a copy.
    const removed = [{ id: 'late', pinned: false, trashed: null, added: 900 }, { id: 'z', pinned: false, trashed: null, added: 7 }];
    st = C.copies_removed(st, removed, () => 700);
    const r = C.undo_all(st);
    expect(r.command.args.items).toEqual([
      { id: 'soon-old', pinned: false, trashed: null, added: 200 },
      { id: 'soon-new', pinned: false, trashed: null, added: 300 },
      { id: 'late', pinned: false, trashed: null, added: 100 },
      { id: 'z', pinned: false, trashed: null, added: 7 },
    ]);
    expect(r.state).toMatchObject({ pos: 0, dir: 'back', history: [], removed: [] });
    expect(C.undo_all(r.state).command).toBeNull();
  });

  test('undo of a copy removal gives the copies back and asks for a reload', () => {
    const st = C.copies_removed(C.start(shots, 14), [{ id: 'x', pinned: false, trashed: null, added: 1 }], () => 5);
    const r = C.undo_last(st);
    expect(r.reload).toBe(true);
    expect(r.state.removed).toEqual([]);
  });
});

describe('copies', () => {
  const sim = { stacks: [{ ids: ['soon-new', 'late', 'z'], copies: ['late', 'z'] }, { ids: ['a', 'b'], copies: ['b'] }] };

  test('removed copies that are candidates are skipped, and their sizes count as freed', () => {
    let st = C.decide(C.start(shots, 14), 'keep').state; // at soon-new
    st = C.decide(st, 'keep').state; // at late
    st = C.copies_removed(st, [{ id: 'late' }, { id: 'z' }], (id) => (id === 'late' ? 3000 : 2000));
    expect(C.current(st).id).toBe('none');
    expect(C.totals(st)).toMatchObject({ trashed: 2, freed: 5000 });
    expect(C.remaining_copies(st, sim)).toEqual(['b']);
    expect(C.remaining_stacks(st, sim)).toBe(1);
  });

  test('an empty answer changes nothing', () => {
    const st = C.start(shots, 14);
    expect(C.copies_removed(st, [], () => 0)).toBe(st);
  });

  test('similar count leaves out removed copies and trashed members', () => {
    const st = C.start(shots, 14);
    expect(C.similar_count(st, sim, 'soon-new')).toBe(2);
    const trashed = { ...st, history: [{ kind: 'trash', id: 'late' }], removed: ['z'] };
    expect(C.similar_count(trashed, sim, 'soon-new')).toBe(0);
    expect(C.similar_count(st, sim, 'alone')).toBe(0);
  });
});

test.each([
  [{ key: 'ArrowLeft' }, false, false, 'trash'],
  [{ key: 'Delete' }, false, false, 'trash'],
  [{ key: 'ArrowUp' }, false, false, 'pin'],
  [{ key: 'ArrowRight' }, false, false, 'keep'],
  [{ key: 'ArrowLeft', repeat: true }, false, false, 'swallow'],
  [{ key: 'ArrowLeft' }, true, false, 'swallow'],
  [{ key: 'Backspace' }, true, false, 'undo'],
  [{ key: 'z', code: 'KeyZ', ctrlKey: true }, false, false, 'undo'],
  [{ key: 'z', code: 'KeyZ', metaKey: true }, false, false, 'undo'],
  [{ key: 'Escape' }, false, false, 'exit'],
  [{ key: 'ArrowLeft', altKey: true }, false, false, null],
  [{ key: 'ArrowLeft' }, false, true, null],
])('key %o (finished %s, in input %s)', (e, finished, input, action) => {
  expect(C.key_action(e, finished, input)).toBe(action);
});

test('the queue runs jobs in order and goes on after a failure', async () => {
  const seen = [];
  const errors = [];
  const q = C.serial_queue((e) => errors.push(e));
  const slow = (v, ms) => () => new Promise((r) => setTimeout(() => { seen.push(v); r(v); }, ms));
  q.push(slow(1, 20));
  q.push(() => Promise.reject('ERR:x'));
  q.push(slow(3, 1));
  await q.idle();
  expect(seen).toEqual([1, 3]);
  expect(errors).toEqual(['ERR:x']);
});
