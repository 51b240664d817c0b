import { note_grown, inserted, is_trashed } from './list.js';

// Shot events arrive in bursts (an import of thousands, a recognition backlog):
// they are queued and applied once per animation frame, so the list is worked
// out once per frame and not once per event. In a large library taking in a
// batch costs the window a good part of a frame (its lists are walked and
// copied): the next batch then waits SPACING times as long as the last one
// took (at most MAX_WAIT ms), so that a long burst leaves most of the time to
// drawing and to the window's own work.
const SPACING = 3;
const MAX_WAIT = 500;

export function frame_batcher(apply, request_frame = globalThis.requestAnimationFrame?.bind(globalThis),
  now = () => performance.now()) {
  let queue = [];
  let pending = false;
  let ready_at = -Infinity;
  const frame = (fn) => (request_frame ? request_frame(fn) : setTimeout(fn, 16));
  const flush = () => {
    pending = false;
    const batch = queue;
    queue = [];
    if (!batch.length) return;
    const t0 = now();
    apply(batch);
    // The lists the batch changed are worked out in the microtask that the
    // change queued: measured after it.
    queueMicrotask(() => {
      const took = now() - t0;
      ready_at = now() + Math.min(MAX_WAIT, SPACING * took);
    });
  };
  return {
    push(item) {
      queue.push(item);
      if (pending) return;
      pending = true;
      const wait = ready_at - now();
      if (wait > 0) setTimeout(() => frame(flush), wait);
      else frame(flush);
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

// Applies a batch of {kind: "added"|"updated", shot} to a list in the core's
// order (newest `ts` first, on a tie the shot stored first): an added shot
// already listed is ignored, a new one goes where the core lists it, after
// every shot of its time or newer, so that the list equals what a full reload
// reads (a clipboard shot lands in front, an imported file among its days);
// an updated shot replaces the one with its id. `index` maps every listed id
// to its shot and is kept up to date here, so that a burst costs no index of
// 100,000 shots per frame. Returns the new list (the same array when nothing
// changed), the shots added, in arrival order, and `filed`: [before, after]
// of each shot that came or changed in its folders, tags or trash (before:
// none for a new shot), what the side bar's folders and tags follow.
export function apply_shot_events(shots, batch, index) {
  const added = [];
  const replaced = new Map();
  const filed = [];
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
    const before = index.get(shot.id);
    if (changes_names(before, shot)) filed.push([before, shot]);
    index.set(shot.id, shot);
  }
  if (!added.length && !replaced.size) return { shots, added, filed };
  const rest = replaced.size ? shots.map((s) => replaced.get(s.id) ?? s) : shots;
  if (!added.length) return { shots: rest, added, filed };
  const next = placed(rest, added);
  // Only shots added: the window's lists take them in one by one.
  if (rest === shots) note_grown(next, shots, added);
  return { shots: next, added, filed };
}

// Whether a shot that was `before` (none: a new one) and is now `after` counts
// elsewhere in the folders and tags: a folder's count holds its shots out of
// the trash, a tag is listed while any shot carries it.
function changes_names(before, after) {
  if (!before) return Boolean(after.folders?.length || after.tags?.length);
  return is_trashed(before) !== is_trashed(after) || !same_items(before.folders, after.folders)
    || !same_items(before.tags, after.tags);
}

function same_items(a = [], b = []) {
  return a.length === b.length && a.every((x, i) => x === b[i]);
}

// `list` (newest first) with `added` (arrival order) each after every shot of
// its time or newer: the core's order for shots stored after the listed ones.
function placed(list, added) {
  const fresh = added.slice().sort((a, b) => b.ts - a.ts);
  return inserted(list, fresh, (s, x) => x.ts >= s.ts);
}

// The id index of a list.
export function index_of(shots) {
  const index = new Map();
  for (const s of shots) index.set(s.id, s);
  return index;
}
