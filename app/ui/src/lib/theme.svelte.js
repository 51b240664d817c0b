// The page's light or dark look. "system" follows the desktop's colour-scheme
// preference, also when it changes while the page runs.
import { read_stored, write_stored } from './storage.js';

export const THEME_KEY = 'mirelanta.theme';

export const normalize_theme = (choice) => (choice === 'light' || choice === 'dark' ? choice : 'system');

const media = globalThis.matchMedia?.('(prefers-color-scheme: dark)');

export const theme = $state({ choice: 'system', dark: false });

function paint() {
  const look = theme.choice === 'system' ? (media?.matches ? 'dark' : 'light') : theme.choice;
  theme.dark = look === 'dark';
  if (globalThis.document) document.documentElement.dataset.theme = look;
}

export function apply_theme(choice) {
  theme.choice = normalize_theme(choice);
  write_stored(THEME_KEY, theme.choice);
  paint();
}

media?.addEventListener?.('change', () => {
  if (theme.choice === 'system') paint();
});

// Before anything is mounted.
theme.choice = normalize_theme(read_stored(THEME_KEY, 'system'));
paint();
