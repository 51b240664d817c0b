import { is_trashed } from './list.js';

// The side bar's folders and tags kept along with shot events, as the core
// counts them: a folder counts each of its shots out of the trash once; a tag
// counts every time it stands on a shot out of the trash, is listed while any
// shot carries it, under the first form met, in the order of its lower-case
// text by code points.
//
// `changes` are [before, after] pairs of a shot (before: none for a new shot).
// A shot that only gains folders or tags (a new shot a rule filed, a shot its
// recognised text tagged) is counted here, so that a burst of them costs no
// pass over the library. Answers {folders, tags}, new arrays where they
// changed, or null for any other change (a folder or tag taken away, the
// trash, a folder not listed): the lists must then be asked for again.
export function names_after(folders, tags, changes) {
  const gained_folders = new Map();
  const gained_tags = [];
  for (const [before, after] of changes) {
    if (before && is_trashed(before) !== is_trashed(after)) return null;
    const had = new Set(before?.folders ?? []);
    const now = new Set(after.folders ?? []);
    if ([...had].some((id) => !now.has(id))) return null;
    const had_tags = new Set((before?.tags ?? []).map(fold));
    const now_tags = new Set((after.tags ?? []).map(fold));
    if ([...had_tags].some((t) => !now_tags.has(t))) return null;
    const counted = is_trashed(after) ? 0 : 1;
    for (const id of now) if (!had.has(id)) gained_folders.set(id, (gained_folders.get(id) ?? 0) + counted);
    // Each new standing of a tag counts, as the core counts two forms of one tag twice.
    const before_tags = (before?.tags ?? []).map(fold);
    for (const tag of after.tags ?? []) {
      const at = before_tags.indexOf(fold(tag));
      if (at >= 0) before_tags.splice(at, 1);
      else gained_tags.push({ tag, counted });
    }
  }
  if ([...gained_folders.keys()].some((id) => !folders.some((f) => f.id === id))) return null;
  const next_folders = gained_folders.size
    ? folders.map((f) => (gained_folders.get(f.id) ? { ...f, count: f.count + gained_folders.get(f.id) } : f))
    : folders;
  return { folders: next_folders, tags: gained_tags.length ? tags_with(tags, gained_tags) : tags };
}

function tags_with(tags, gained) {
  const next = tags.slice();
  for (const { tag, counted } of gained) {
    const key = fold(tag);
    const at = next.findIndex((t) => fold(t.name) === key);
    if (at >= 0) {
      next[at] = { ...next[at], count: next[at].count + counted };
      continue;
    }
    let place = 0;
    while (place < next.length && code_point_order(fold(next[place].name), key) < 0) place++;
    next.splice(place, 0, { name: tag, count: counted });
  }
  return next;
}

const fold = (text) => String(text).toLowerCase();

// Code point order (that of the UTF-8 bytes), which plain string comparison,
// by UTF-16 units, is not for characters past U+FFFF.
function code_point_order(a, b) {
  const x = [...a];
  const y = [...b];
  for (let i = 0; i < Math.min(x.length, y.length); i++) {
    const d = x[i].codePointAt(0) - y[i].codePointAt(0);
    if (d) return d;
  }
  return x.length - y.length;
}
