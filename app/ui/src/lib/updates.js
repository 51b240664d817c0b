import { note_grown } from './list.js';

// Shot events arrive in bursts (an import of thousands, a recognition backlog):
// they are queued and applied once per animation frame, so the list is worked
// out once per frame and not once per event.
export function frame_batcher(apply, request_frame = globalThis.requestAnimationFrame?.bind(globalThis)) {
  let queue = [];
  let pending = false;
  const flush = () => {
    pending = false;
    const batch = queue;
    queue = [];
    if (batch.length) apply(batch);
  };
  return {
    push(item) {
      queue.push(item);
      if (pending) return;
      pending = true;
      if (request_frame) request_frame(flush);
      else setTimeout(flush, 16);
    },
    // Drops what waits (the list is about to be reloaded anyway).
    drop() {
      queue = [];
    },
    get size() {
      return queue.length;
    },
  };
}

// Applies a batch of {kind: "added"|"updated", shot} to a newest-first list:
// an added shot already listed is ignored, a new one goes to the front (the
// latest event first); an updated shot replaces the one with its id. `index`
// maps every listed id to its shot and is kept up to date here, so that a
// burst costs no index of 100,000 shots per frame. Returns the new list (the
// same array when nothing changed) and the shots added, in arrival order.
export function apply_shot_events(shots, batch, index) {
  const added = [];
  const replaced = new Map();
  for (const { kind, shot } of batch) {
    if (!shot || typeof shot.id !== 'string') continue;
    if (kind === 'added') {
      if (index.has(shot.id)) continue;
      added.push(shot);
    } else if (kind === 'updated') {
      if (!index.has(shot.id)) continue;
      const at = added.findIndex((s) => s.id === shot.id);
      if (at >= 0) added[at] = shot;
      else replaced.set(shot.id, shot);
    } else {
      continue;
    }
    index.set(shot.id, shot);
  }
  if (!added.length && !replaced.size) return { shots, added };
  const rest = replaced.size ? shots.map((s) => replaced.get(s.id) ?? s) : shots;
  const front = added.slice().reverse();
  if (!front.length) return { shots: rest, added };
  const next = front.concat(rest);
  // Only shots put in front: the window's lists take them in one by one.
  if (rest === shots) note_grown(next, shots, front);
  return { shots: next, added };
}

// The id index of a list.
export function index_of(shots) {
  const index = new Map();
  for (const s of shots) index.set(s.id, s);
  return index;
}
