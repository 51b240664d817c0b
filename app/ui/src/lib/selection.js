// Selection rules of the library list. A selection is
// {selected, mode, picked, anchor}: the shot in the details pane, whether
// multi-selection is on, the picked ids in picking order, and the start of a
// Shift range. Every function returns a new selection.

export const EMPTY = Object.freeze({ selected: null, mode: false, picked: [], anchor: null });

export const clear = (sel) => ({ ...sel, mode: false, picked: [], anchor: null });

export function toggle(sel, id) {
  const picked = sel.picked.includes(id) ? sel.picked.filter((p) => p !== id) : [...sel.picked, id];
  return { ...sel, mode: true, picked, anchor: id };
}

function add_all(picked, ids) {
  const have = new Set(picked);
  return [...picked, ...ids.filter((id) => !have.has(id) && have.add(id))];
}

// The ids from the anchor to `id`, both included; null when the anchor is not listed.
function range(list_ids, anchor, id) {
  const a = list_ids.indexOf(anchor);
  const b = list_ids.indexOf(id);
  if (a < 0 || b < 0) return null;
  return list_ids.slice(Math.min(a, b), Math.max(a, b) + 1);
}

// A click on a card. `keys` holds shift and ctrl (Ctrl or the system key).
export function click(sel, list_ids, id, keys = {}) {
  if (keys.shift && sel.anchor !== null) {
    const ids = range(list_ids, sel.anchor, id);
    if (ids) return { ...sel, mode: true, picked: add_all(sel.picked, ids) };
  }
  if (keys.ctrl) {
    let picked = sel.picked;
    if (picked.length === 0 && sel.selected !== null && sel.selected !== id && list_ids.includes(sel.selected)) {
      picked = [sel.selected];
    }
    return toggle({ ...sel, picked }, id);
  }
  if (sel.mode) return toggle(sel, id);
  return { ...sel, selected: id, anchor: id };
}

// A click on a card's checkbox.
export function check(sel, list_ids, id, keys = {}) {
  if (keys.shift && sel.anchor !== null) {
    const ids = range(list_ids, sel.anchor, id);
    if (ids) return { ...sel, mode: true, picked: add_all(sel.picked, ids) };
  }
  return toggle(sel, id);
}

export const all_picked = (sel, ids) => ids.length > 0 && ids.every((id) => sel.picked.includes(id));

// Picks the ids, or unpicks them when all are picked already (a day, the whole list).
export function pick_many(sel, ids) {
  if (all_picked(sel, ids)) {
    const drop = new Set(ids);
    return { ...sel, mode: true, picked: sel.picked.filter((id) => !drop.has(id)) };
  }
  return { ...sel, mode: true, picked: add_all(sel.picked, ids) };
}

// The ids a day heading's link acts on: the drawn cards of a small group when
// the list is cut by paging, else every listed shot of that day.
export function day_ids(group, list, cut, day_label) {
  if (group.items.length < 60 && cut) return group.items.map((s) => s.id);
  return list.filter((s) => day_label(s.ts) === group.label).map((s) => s.id);
}

// What the Delete key and the like act on.
export function targets(sel, selected_listed) {
  if (sel.mode) return sel.picked.slice();
  return selected_listed ? [sel.selected] : [];
}
