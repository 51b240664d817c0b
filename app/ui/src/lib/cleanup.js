// The weekly clean-up as a pure reducer: the deck of candidates, the user's
// decisions with the states they replaced, copy removals, undo. Every step
// returns the next state and the command the view queues for the core.

const has_days = (s) => s.days_left !== null && s.days_left !== undefined;

// Soonest to leave first; without a keep time last; older first among equals.
export function candidates_of(shots) {
  return shots
    .filter((s) => s.cleanup)
    .sort((a, b) => {
      const da = has_days(a) ? a.days_left : Infinity;
      const db = has_days(b) ? b.days_left : Infinity;
      if (da !== db) return da < db ? -1 : 1;
      return a.ts - b.ts;
    });
}

export function start(shots, keep_days) {
  return {
    cands: candidates_of(shots),
    forever: Number(keep_days) === 0,
    pos: 0,
    history: [],
    removed: [],
    dir: 'right',
  };
}

export const state_of = (shot) => ({
  id: shot.id, pinned: Boolean(shot.pinned), trashed: shot.trashed ?? null, added: shot.added,
});

const DECISIONS = {
  trash: { dir: 'left', command: (id) => ({ name: 'trash_shots', args: { ids: [id] } }) },
  pin: { dir: 'up', command: (id) => ({ name: 'set_pinned', args: { ids: [id], pinned: true } }) },
  keep: { dir: 'right', command: (id) => ({ name: 'keep_shots', args: { ids: [id] } }) },
};

// Past every candidate that was removed as a copy.
function skip_removed(st, pos) {
  let p = pos;
  while (p < st.cands.length && st.removed.includes(st.cands[p].id)) p++;
  return p;
}

export const current = (st) => (st.pos < st.cands.length ? st.cands[st.pos] : null);
export const finished = (st) => st.cands.length > 0 && st.pos >= st.cands.length;

// {state, command, finished_now}; without a current card nothing changes.
export function decide(st, kind) {
  const card = current(st);
  const d = DECISIONS[kind];
  if (!card || !d) return { state: st, command: null, finished_now: false };
  const next = {
    ...st,
    history: [...st.history, { kind, id: card.id, bytes: card.bytes ?? 0, prev: state_of(card) }],
    dir: d.dir,
  };
  next.pos = skip_removed(next, st.pos + 1);
  return { state: next, command: d.command(card.id), finished_now: finished(next) };
}

// {state, command, reload}: a copy removal asks for a reload after its restore.
export function undo_last(st) {
  const last = st.history.at(-1);
  if (!last) return { state: st, command: null, reload: false };
  const history = st.history.slice(0, -1);
  const restore = (items) => ({ name: 'restore_state', args: { items } });
  if (last.kind === 'copies') {
    const ids = new Set(last.states.map((s) => s.id));
    return {
      state: { ...st, history, removed: st.removed.filter((id) => !ids.has(id)) },
      command: restore(last.states),
      reload: true,
    };
  }
  const at = st.cands.findIndex((c) => c.id === last.id);
  return {
    state: { ...st, history, dir: 'back', pos: at >= 0 ? at : st.pos },
    command: restore([last.prev]),
    reload: false,
  };
}

// Every recorded state, oldest first, restored in one command. A shot touched
// twice (kept, then removed as a copy) is named once, with its state from
// before the clean-up: the core applies the items in turn, so a later record
// would leave the restarted keep time in place.
export function undo_all(st) {
  if (!st.history.length) return { state: st, command: null };
  const items = [];
  const seen = new Set();
  for (const s of st.history.flatMap((h) => (h.kind === 'copies' ? h.states : [h.prev]))) {
    if (seen.has(s.id)) continue;
    seen.add(s.id);
    items.push(s);
  }
  return {
    state: { ...st, history: [], removed: [], pos: 0, dir: 'back' },
    command: { name: 'restore_state', args: { items } },
  };
}

// After `remove_copies` answered with the previous states of the removed shots.
export function copies_removed(st, states, bytes_of) {
  if (!states?.length) return st;
  const bytes = states.reduce((sum, s) => sum + (Number(bytes_of(s.id)) || 0), 0);
  const next = {
    ...st,
    history: [...st.history, { kind: 'copies', states, n: states.length, bytes }],
    removed: [...st.removed, ...states.map((s) => s.id).filter((id) => !st.removed.includes(id))],
    dir: 'back',
  };
  next.pos = skip_removed(next, st.pos);
  return next;
}

export function totals(st) {
  const t = { trashed: 0, kept: 0, pinned: 0, freed: 0 };
  for (const h of st.history) {
    if (h.kind === 'copies') {
      t.trashed += h.n;
      t.freed += h.bytes;
    } else if (h.kind === 'trash') {
      t.trashed++;
      t.freed += h.bytes;
    } else if (h.kind === 'keep') t.kept++;
    else if (h.kind === 'pin') t.pinned++;
  }
  return t;
}

export function remaining_copies(st, sim) {
  const removed = new Set(st.removed);
  return (sim?.stacks ?? []).flatMap((s) => (s.copies ?? []).filter((id) => !removed.has(id)));
}

export function remaining_stacks(st, sim) {
  const removed = new Set(st.removed);
  return (sim?.stacks ?? []).filter((s) => (s.copies ?? []).some((id) => !removed.has(id))).length;
}

// The other members of the card's stack still in play.
export function similar_count(st, sim, id) {
  const stack = (sim?.stacks ?? []).find((s) => s.ids?.includes(id));
  if (!stack) return 0;
  const gone = new Set(st.removed);
  for (const h of st.history) if (h.kind === 'trash') gone.add(h.id);
  return stack.ids.filter((x) => x !== id && !gone.has(x)).length;
}

export function progress(st) {
  const n = st.cands.length;
  const done = Math.min(st.pos, n);
  return { done, percent: n ? Math.round((done / n) * 100) : 0 };
}

// A key on the view, as an action name or null. Ignored in input boxes and
// with Alt; the deck keys not on repeat or a finished deck.
export function key_action(e, is_finished, in_input) {
  if (in_input || e.altKey) return null;
  const ctrl = e.ctrlKey || e.metaKey;
  if (ctrl) return e.code === 'KeyZ' || String(e.key).toLowerCase() === 'z' ? 'undo' : null;
  if (e.key === 'Backspace') return 'undo';
  if (e.key === 'Escape') return 'exit';
  const deck = { ArrowLeft: 'trash', Delete: 'trash', ArrowUp: 'pin', ArrowRight: 'keep' }[e.key];
  if (!deck) return null;
  return e.repeat || is_finished ? 'swallow' : deck;
}

// Runs jobs one after another; a failing job does not stop the ones after it.
export function serial_queue(on_error) {
  let tail = Promise.resolve();
  return {
    push(job) {
      const run = tail.then(job).catch((e) => on_error(e));
      tail = run;
      return run;
    },
    idle: () => tail,
  };
}
