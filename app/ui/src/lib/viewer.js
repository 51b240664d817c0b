// The shot viewer's geometry and keys, free of the page: sizes in CSS pixels,
// rectangles as fractions 0..1 of the picture, the view as {fit, zoom, pan}.

export const MIN_ZOOM = 0.05;
export const MAX_ZOOM = 8;
export const ZOOM_STEP = 1.25;
// A rectangle smaller than this on screen, in either direction, is dropped.
export const MIN_RECT_PX = 6;

export const FIT_VIEW = Object.freeze({ fit: true, zoom: 1, pan: Object.freeze({ x: 0, y: 0 }) });

const positive = (n) => (Number(n) > 0 ? Number(n) : 1);

// A zero-sized stage counts as 1 x 1.
export const stage_of = (w, h) => ({ w: positive(w), h: positive(h) });

export const natural_of = (shot) => ({ w: positive(shot?.width), h: positive(shot?.height) });

export const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

// Never enlarges: a picture smaller than the stage shows at 100 %.
export const fit_scale = (stage, nat) => Math.min(1, stage.w / nat.w, stage.h / nat.h);

export const scale_of = (stage, nat, view) => (view.fit ? fit_scale(stage, nat) : view.zoom);

export const shown_of = (nat, scale) => ({ w: nat.w * scale, h: nat.h * scale });

// Top-left corner of the picture in the stage: centred in a direction where it
// fits (or while fitting), else the pan clamped so no edge comes inside.
export function origin_of(stage, nat, view) {
  const shown = shown_of(nat, scale_of(stage, nat, view));
  const axis = (room, size, pan) =>
    size <= room || view.fit ? (room - size) / 2 : clamp(pan, room - size, 0);
  return { x: axis(stage.w, shown.w, view.pan.x), y: axis(stage.h, shown.h, view.pan.y) };
}

export function can_pan(stage, nat, view) {
  const shown = shown_of(nat, scale_of(stage, nat, view));
  return shown.w > stage.w + 1 || shown.h > stage.h + 1;
}

// Zoom to z about the stage point (cx, cy), by default the stage centre: the
// picture point under it stays put (up to the clamping of the origin).
export function zoom_about(stage, nat, view, z, cx = stage.w / 2, cy = stage.h / 2) {
  const next = clamp(z, MIN_ZOOM, MAX_ZOOM);
  const s = scale_of(stage, nat, view);
  const o = origin_of(stage, nat, view);
  return {
    fit: false,
    zoom: next,
    pan: { x: cx - ((cx - o.x) * next) / s, y: cy - ((cy - o.y) * next) / s },
  };
}

export const zoom_in = (stage, nat, view) => zoom_about(stage, nat, view, scale_of(stage, nat, view) * ZOOM_STEP);
export const zoom_out = (stage, nat, view) => zoom_about(stage, nat, view, scale_of(stage, nat, view) / ZOOM_STEP);

// One wheel notch; Ctrl makes it twice as fast.
export const wheel_factor = (delta_y, ctrl) => Math.exp(-delta_y * (ctrl ? 0.004 : 0.002));

// 100 %: a picture larger than the stage shows its top-left edge, else centred.
export function actual_size(stage, nat) {
  return {
    fit: false,
    zoom: 1,
    pan: {
      x: nat.w > stage.w ? 0 : (stage.w - nat.w) / 2,
      y: nat.h > stage.h ? 0 : (stage.h - nat.h) / 2,
    },
  };
}

// Dragging starts from the current scale when the view was fitting.
export const drag_start = (stage, nat, view) =>
  view.fit ? { fit: false, zoom: fit_scale(stage, nat), pan: origin_of(stage, nat, view) } : view;

export const percent = (scale) => Math.round(scale * 100) + '%';

// A point of the stage (relative to its top-left corner) as a fraction of the picture.
export function to_fraction(px, py, origin, shown) {
  return { x: clamp((px - origin.x) / shown.w, 0, 1), y: clamp((py - origin.y) / shown.h, 0, 1) };
}

export const rect_between = (a, b) => ({
  x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), w: Math.abs(a.x - b.x), h: Math.abs(a.y - b.y),
});

export const big_enough = (rect, shown) => rect.w * shown.w >= MIN_RECT_PX && rect.h * shown.h >= MIN_RECT_PX;

// A rectangle placed on the stage.
export const rect_on_stage = (rect, origin, shown) => ({
  left: origin.x + rect.x * shown.w, top: origin.y + rect.y * shown.h, width: rect.w * shown.w, height: rect.h * shown.h,
});

// The zoom bar's distance from the stage's right and bottom edges.
export const ZOOMBAR_MARGIN = 14;
// Half the size of an area's round remove button.
export const REMOVE_RADIUS = 9;

// The zoom bar's box in the stage, from its drawn size.
export const zoombar_box = (stage, size) => ({
  left: stage.w - ZOOMBAR_MARGIN - size.w, top: stage.h - ZOOMBAR_MARGIN - size.h, width: size.w, height: size.h,
});

// Where an area's remove button goes, its centre in stage pixels: on the
// area's top-right corner, moved inside the stage where that corner is out of
// sight, and off the controls lying over the stage (`avoid`, stage boxes) to
// the nearest free place, so that it can always be clicked. Null while no part
// of the area is in sight.
export function remove_spot(b, stage, avoid = [], r = REMOVE_RADIUS, gap = 2) {
  const seen_w = Math.min(b.left + b.width, stage.w) - Math.max(b.left, 0);
  const seen_h = Math.min(b.top + b.height, stage.h) - Math.max(b.top, 0);
  if (seen_w <= 0 || seen_h <= 0) return null;
  const inside = (x, y) => ({ x: clamp(x, r, stage.w - r), y: clamp(y, r, stage.h - r) });
  const under = (p, c) => p.x + r + gap > c.left && p.x - r - gap < c.left + c.width
    && p.y + r + gap > c.top && p.y - r - gap < c.top + c.height;
  const free = (p) => !avoid.some((c) => under(p, c));
  const wanted = inside(b.left + b.width, b.top);
  if (free(wanted)) return wanted;
  const away = (p) => Math.hypot(p.x - wanted.x, p.y - wanted.y);
  const around = avoid.filter((c) => under(wanted, c)).flatMap((c) => [
    inside(wanted.x, c.top - gap - r), inside(c.left - gap - r, wanted.y),
    inside(wanted.x, c.top + c.height + gap + r), inside(c.left + c.width + gap + r, wanted.y),
  ]).filter(free);
  return around.sort((p, q) => away(p) - away(q))[0] ?? wanted;
}

// The natural size after a picture loaded: a thumbnail (narrower than the
// recorded width) changes nothing, so the layout does not jump; null = keep.
export function loaded_natural(current, recorded_w, img_w, img_h) {
  if (!(img_w > 1)) return null;
  if (img_w === current.w && img_h === current.h) return null;
  if (img_w < recorded_w) return null;
  return { w: img_w, h: img_h };
}

// Index after moving k steps (clamped); -1 with an empty list. A shot not in
// the list moves from index 0.
export function step_index(length, index, k) {
  if (length <= 0) return -1;
  return clamp((index < 0 ? 0 : index) + k, 0, length - 1);
}

// The shot to show when the current one left the list: the one now at the
// remembered index, else the last; null closes the viewer.
export function recovery_id(list, last_index) {
  if (!list.length) return null;
  return list[Math.min(Math.max(last_index, 0), list.length - 1)].id;
}

const REGION_KEYS = new Set(['a', 'ф']);
const BLUR_KEYS = new Set(['b', 'и']);
const TEXT_KEYS = new Set(['t', 'е']);

// What a key press outside a text field means to the viewer. `st` holds
// {menu, blur, region, trashed}. The answer is an action name or null (the key
// still goes no further); 'browser-copy' leaves the press to the browser.
export function key_action(e, st, has_selection = false) {
  const ctrl = e.ctrlKey || e.metaKey;
  const k = String(e.key ?? '');
  const lower = k.toLowerCase();
  switch (k) {
    case 'Escape':
      return st.menu ? 'close-menu' : st.blur ? 'blur-off' : st.region ? 'region-off' : 'close';
    case 'ArrowRight':
    case 'PageDown':
      return 'next';
    case 'ArrowLeft':
    case 'PageUp':
      return 'prev';
    case 'Home':
      return 'first';
    case 'End':
      return 'last';
    case 'Delete':
      return st.trashed ? 'purge' : 'trash';
    case 'Enter':
      return st.blur ? 'blur-save' : 'none';
    case ' ':
      return 'none';
    case '+':
    case '=':
      return 'zoom-in';
    case '-':
    case '_':
      return 'zoom-out';
    default:
  }
  if (ctrl) {
    if (k === '0' || e.code === 'Digit0') return 'fit';
    if (k === '1' || e.code === 'Digit1') return 'actual';
    if (e.code === 'KeyC' || lower === 'c') return has_selection ? 'browser-copy' : 'copy';
    if (e.code === 'KeyF' || lower === 'f') return 'search';
    if ((e.code === 'KeyZ' || lower === 'z') && st.blur) return 'blur-undo';
    return null;
  }
  if (REGION_KEYS.has(lower)) return st.trashed ? null : 'region';
  if (BLUR_KEYS.has(lower)) return st.trashed ? null : 'blur';
  if (TEXT_KEYS.has(lower)) return 'text';
  return null;
}
