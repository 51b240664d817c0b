// The first-run wizard's places: what is ticked at first, a folder the user
// adds, and what goes to the import.

export const KEEP_CHOICES = [7, 14, 30, 90, 0];
export const RECOMMENDED_KEEP = 14;
// The core's label of the Downloads folder: listed, never ticked by itself.
export const NOT_PRESELECTED = 'Завантаження';

export const places_of = (stats) =>
  (stats ?? []).map((p) => ({ ...p, on: p.count > 0 && p.label !== NOT_PRESELECTED, custom: false }));

// A folder already listed is ticked again; null means the folder still has to
// be previewed. Paths are compared exactly, as the core does: here "Shots" and
// "shots" are two folders.
export function tick_known(places, path) {
  const i = places.findIndex((p) => p.path === path);
  if (i < 0) return null;
  return places.map((p, j) => (j === i ? { ...p, on: true } : p));
}

export const add_custom = (places, stat) => [...places, { ...stat, on: true, custom: true }];

export const chosen = (places) => (places ?? []).filter((p) => p.on && p.count > 0);

export function total(places) {
  let count = 0;
  let bytes = 0;
  for (const p of chosen(places)) {
    count += p.count;
    bytes += p.bytes ?? 0;
  }
  return { count, bytes };
}

export const choices = ({ lang, capture, keep_days, autostart, places }) => ({
  ui_lang: lang, capture, keep_days, autostart,
  places: chosen(places).map((p) => ({ path: p.path, label: p.label, all_images: p.all_images })),
});
