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
// latest event first); an updated shot replaces the one with its id. Returns
// the new list (the same array when nothing changed) and the shots added, in
// arrival order.
export function apply_shot_events(shots, batch) {
  const index = new Map();
  shots.forEach((s, i) => index.set(s.id, i));
  const added = [];
  const replaced = new Map();
  for (const { kind, shot } of batch) {
    if (!shot || typeof shot.id !== 'string') continue;
    if (kind === 'added') {
      if (index.has(shot.id)) continue;
      index.set(shot.id, -1 - added.length);
      added.push(shot);
    } else if (kind === 'updated') {
      const at = index.get(shot.id);
      if (at === undefined) continue;
      if (at < 0) added[-1 - at] = shot;
      else replaced.set(at, shot);
    }
  }
  if (!added.length && !replaced.size) return { shots, added };
  const next = replaced.size ? shots.map((s, i) => replaced.get(i) ?? s) : shots.slice();
  return { shots: added.length ? [...added.slice().reverse(), ...next] : next, added };
}
