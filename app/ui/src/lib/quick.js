// The quick-paste panel's list and keys, apart from the page.
import { file_name } from './list.js';

export const QUICK_TABS = ['recent', 'pinned', 'app'];
export const QUICK_LIMIT = 60;
export const COLUMNS = 6;

export const by_newest = (shots) => shots.slice().sort((a, b) => b.ts - a.ts);

// The cards shown: not in the trash, the tab, the search, the first 60.
export function quick_list(shots, { tab, target, search, hits, app_label, title_of }) {
  const q = String(search ?? '').trim().toLowerCase();
  const out = [];
  for (const s of shots) {
    if (s.trashed !== null && s.trashed !== undefined) continue;
    if (tab === 'pinned' && !s.pinned) continue;
    if (tab === 'app' && s.app !== target) continue;
    if (q && !hits?.has(s.id)) {
      const hay = [s.app, app_label(s.app), title_of(s), file_name(s.path)].join(' ').toLowerCase();
      if (!hay.includes(q)) continue;
    }
    out.push(s);
    if (out.length === QUICK_LIMIT) break;
  }
  return out;
}

export const next_tab = (tab, step) =>
  QUICK_TABS[(QUICK_TABS.indexOf(tab) + step + QUICK_TABS.length) % QUICK_TABS.length];

// The digit 1 to 6 of the main keyboard row, by key position, or null.
export function row_digit(code) {
  const m = /^Digit([1-6])$/.exec(String(code ?? ''));
  return m ? Number(m[1]) : null;
}

// What a key press does in the panel, as one action, or null when the panel
// leaves the key alone. `e` holds key, code, ctrl (the Ctrl key), meta (the system key),
// alt and shift; `s` holds picked (count), cursor, length, search.
export function quick_key(e, s) {
  const move = (to) => (s.length === 0 ? { type: 'none' } : { type: 'cursor', to: Math.max(0, Math.min(s.length - 1, to)) });
  switch (e.key) {
    case 'Escape': return s.picked > 0 ? { type: 'unpick' } : { type: 'hide' };
    case 'Enter': return s.picked > 0 ? { type: 'paste_picked', text: e.shift } : { type: 'paste', index: s.cursor, text: e.shift };
    case 'ArrowRight': return move(s.cursor + 1);
    case 'ArrowLeft': return move(s.cursor - 1);
    case 'ArrowDown': return move(s.cursor + COLUMNS);
    case 'ArrowUp': return move(s.cursor - COLUMNS);
    case 'Tab': return { type: 'tab', step: e.shift ? -1 : 1 };
    default: break;
  }
  if (e.ctrl && (e.code === 'Space' || e.key === ' ')) return { type: 'pick', index: s.cursor };
  const digit = row_digit(e.code);
  if (digit !== null && String(s.search ?? '') === '' && !e.alt && !e.meta) {
    const index = digit - 1;
    return e.ctrl || s.picked > 0 ? { type: 'pick', index } : { type: 'paste', index, text: e.shift };
  }
  return null;
}

// The card's time: today the time, yesterday the short word, else a short date.
export function quick_time(t, { midnight, format_time, translate, format_short_date }) {
  if (t >= midnight) return format_time(t);
  if (t >= midnight - 86_400_000) return translate('date.yesterdayShort');
  return format_short_date(t);
}
