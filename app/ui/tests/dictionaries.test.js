import { readFileSync } from 'node:fs';
import { describe, expect, test } from 'vitest';
import { DICTIONARIES, LANGUAGE_CODES, translate_in } from '../src/lib/i18n_core.js';
import { NAV_VIEWS, TABS, SORTS } from '../src/lib/list.js';
import { page_sources, text_keys } from './source_scan.js';

const KEYS = readFileSync(new URL('./fixtures/dictionary_keys.txt', import.meta.url), 'utf8')
  .split('\n').map((l) => l.trim()).filter((l) => l && !l.startsWith('#'));

const placeholders = (value) =>
  [...new Set([...JSON.stringify(value).matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]))].sort();

// Plural records carry exactly these categories per language (Spanish, French
// and Italian may add "many").
const RECORD_CATEGORIES = {
  uk: [['few', 'many', 'one', 'other']],
  en: [['one', 'other']], de: [['one', 'other']],
  es: [['one', 'other'], ['many', 'one', 'other']],
  fr: [['one', 'other'], ['many', 'one', 'other']],
  it: [['one', 'other'], ['many', 'one', 'other']],
};

describe('dictionaries', () => {
  test('the key list has no repeats', () => {
    expect(new Set(KEYS).size).toBe(KEYS.length);
  });

  test.each(LANGUAGE_CODES)('%s holds exactly the keys, in order', (lang) => {
    expect(Object.keys(DICTIONARIES[lang])).toEqual(KEYS);
  });

  test.each(LANGUAGE_CODES.filter((l) => l !== 'uk'))('%s has the same placeholders and the same plural keys as Ukrainian', (lang) => {
    const differ = KEYS.filter((k) => {
      const a = DICTIONARIES.uk[k], b = DICTIONARIES[lang][k];
      return placeholders(a).join() !== placeholders(b).join() || (typeof a === 'object') !== (typeof b === 'object');
    });
    expect(differ).toEqual([]);
  });

  test.each(LANGUAGE_CODES)('%s plural records use valid categories of the language', (lang) => {
    const valid = new Intl.PluralRules(lang).resolvedOptions().pluralCategories;
    const allowed = RECORD_CATEGORIES[lang].map((c) => c.join());
    for (const key of KEYS) {
      const value = DICTIONARIES[lang][key];
      if (typeof value !== 'object') {
        expect(typeof value, key).toBe('string');
        expect(value.trim(), key).not.toBe('');
        continue;
      }
      const cats = Object.keys(value).sort();
      expect(cats.every((c) => valid.includes(c)), `${lang} ${key}`).toBe(true);
      expect(allowed, `${lang} ${key}`).toContain(cats.join());
      // Each form keeps the record's placeholders.
      for (const c of cats) expect(placeholders(value[c]), `${lang} ${key}.${c}`).toEqual(placeholders(value));
    }
  });

  test('the texts the page quotes as they stand', () => {
    expect(DICTIONARIES.uk['app.name']).toBe('Міреланта');
    for (const lang of LANGUAGE_CODES.filter((l) => l !== 'uk')) expect(DICTIONARIES[lang]['app.name']).toBe('Mirelanto');
    for (const lang of LANGUAGE_CODES) {
      expect(DICTIONARIES[lang]['key.ctrl'], lang).toBe(lang === 'de' ? 'Strg' : 'Ctrl');
      expect(DICTIONARIES[lang]['key.alt'], lang).toBe('Alt');
      expect(DICTIONARIES[lang]['rep.contactPh'], lang).toBe(DICTIONARIES.uk['rep.contactPh']);
      expect(DICTIONARIES[lang]['rep.contactPh']).toMatch(/@example\.com$/);
    }
  });

  test('a key combination in a text names Ctrl as the hotkeys of that language do', () => {
    for (const lang of LANGUAGE_CODES) {
      const ctrl = DICTIONARIES[lang]['key.ctrl'] + '+';
      const other = KEYS.filter((k) => (JSON.stringify(DICTIONARIES[lang][k]).match(/\b(?:Ctrl|Strg|Control)\+/g) ?? [])
        .some((m) => m !== ctrl));
      expect(other, lang).toEqual([]);
    }
  });

  test('a toast\'s button that takes back what was just done says undo', () => {
    expect(Object.fromEntries(LANGUAGE_CODES.map((l) => [l, DICTIONARIES[l]['common.undo']]))).toEqual({
      uk: 'Скасувати', en: 'Undo', de: 'Rückgängig', es: 'Deshacer', fr: 'Annuler', it: 'Annulla',
    });
    // A toast has nothing to cancel: the only buttons it offers undo or open.
    const cancels = page_sources().filter(({ text }) => /label:\s*translate\('common\.cancel'\)/.test(text));
    expect(cancels.map((s) => s.path)).toEqual([]);
  });

  test('French names an application without "de" before it, which would need elision', () => {
    // Placeholders that hold a name, which may begin with a vowel ("Excel").
    const NAMES = ['app', 'folder', 'tag', 'name', 'view', 'detail', 'alt', 'ctrl', 'hotkey', 'lang', 'q'];
    const elided = new RegExp(`(?:^|[\\s("])(?:de|que|le|la|ce|ne|se|je|me|te)\\s+\\{(?:${NAMES.join('|')})\\}`, 'i');
    const bad = KEYS.filter((k) => elided.test(JSON.stringify(DICTIONARIES.fr[k])));
    expect(bad).toEqual([]);
    expect(translate_in('fr', 'shot.from', { app: 'Excel' })).toBe('Capture depuis Excel');
    expect(translate_in('fr', 'msg.newShot', { app: 'Excel' })).toBe('Nouvelle capture depuis Excel');
  });

  test('the quick panel\'s head reads as one German sentence, the verb last', () => {
    const head = (lang, app) => `${translate_in(lang, 'q.head')} ${app ? translate_in(lang, 'q.into', { app }) : translate_in(lang, 'q.intoActive')}`;
    expect(head('de', 'Python3')).toBe('Screenshot in Python3 einfügen');
    expect(head('de', null)).toBe('Screenshot ins aktive Fenster einfügen');
    expect(head('en', 'Python3')).toBe('Paste a screenshot into Python3');
  });

  test('every key the page names exists', () => {
    const groups = [...new Set(KEYS.map((k) => k.split('.')[0]))];
    const used = text_keys(page_sources(), groups);
    expect(used.size).toBeGreaterThan(150);
    expect([...used].filter((k) => !KEYS.includes(k))).toEqual([]);
    // Keys the page builds from a prefix.
    const built = [...NAV_VIEWS, 'expiring', 'settings'].map((v) => 'nav.' + v)
      .concat(TABS.map((t) => 'tab.' + t), SORTS.map((s) => 'sort.' + s));
    expect(built.filter((k) => !KEYS.includes(k))).toEqual([]);
  });
});
