import { readFileSync } from 'node:fs';
import { describe, expect, test } from 'vitest';
import { DICTIONARIES, LANGUAGE_CODES } from '../src/lib/i18n_core.js';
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
      expect(DICTIONARIES[lang]['key.ctrl'], lang).toBe('Ctrl');
      expect(DICTIONARIES[lang]['key.alt'], lang).toBe('Alt');
      expect(DICTIONARIES[lang]['rep.contactPh'], lang).toBe(DICTIONARIES.uk['rep.contactPh']);
      expect(DICTIONARIES[lang]['rep.contactPh']).toMatch(/@example\.com$/);
    }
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
