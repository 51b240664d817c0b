// Texts, plural forms and formatters for one given language. Pure: the current
// language and its storage live in i18n.svelte.js; everything here takes the
// language as an argument so that it can be tested without a page.
import uk from '../i18n/uk.json';
import en from '../i18n/en.json';
import de from '../i18n/de.json';
import es from '../i18n/es.json';
import fr from '../i18n/fr.json';
import it from '../i18n/it.json';

export const DICTIONARIES = { uk, en, de, es, fr, it };

// In menu order.
export const LANGUAGES = [
  { code: 'uk', name: 'Українська', short: 'УКР' },
  { code: 'en', name: 'English', short: 'ENG' },
  { code: 'de', name: 'Deutsch', short: 'DEU' },
  { code: 'es', name: 'Español', short: 'ESP' },
  { code: 'fr', name: 'Français', short: 'FRA' },
  { code: 'it', name: 'Italiano', short: 'ITA' },
];
export const LANGUAGE_CODES = LANGUAGES.map((l) => l.code);

export const is_language = (code) => LANGUAGE_CODES.includes(code);

// Formatting objects are costly to make and are asked for once per card:
// one per language and kind, kept.
const cache = new Map();
function cached(kind, lang, make) {
  const key = kind + ':' + lang;
  let value = cache.get(key);
  if (value === undefined) {
    value = make();
    cache.set(key, value);
  }
  return value;
}

export const plural_rules = (lang) => cached('plural', lang, () => new Intl.PluralRules(lang));

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

export function fill(text, params) {
  if (!params) return text;
  return text.replace(PLACEHOLDER, (whole, name) =>
    Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : whole,
  );
}

// The key's value and the language it was found in: the given language, else
// English, else Ukrainian; none at all gives null.
function lookup(lang, key) {
  for (const l of [lang, 'en', 'uk']) {
    const d = DICTIONARIES[l];
    if (d && Object.prototype.hasOwnProperty.call(d, key)) return { value: d[key], lang: l };
  }
  return null;
}

export function translate_in(lang, key, params) {
  const found = lookup(lang, key);
  if (!found) return key;
  let { value } = found;
  if (value !== null && typeof value === 'object') {
    const n = Number(params?.n ?? 0);
    const category = plural_rules(found.lang).select(n);
    value = Object.prototype.hasOwnProperty.call(value, category) ? value[category] : value.other;
  }
  return fill(String(value ?? ''), params);
}

// The first candidate whose primary language is one of the six, else "en".
export function detect_language(candidates) {
  for (const c of candidates ?? []) {
    if (c === undefined || c === null) continue;
    const primary = String(c).toLowerCase().split(/[-_]/)[0];
    if (is_language(primary)) return primary;
  }
  return 'en';
}

export const resolve_language = (code, candidates) =>
  is_language(code) ? code : detect_language(candidates);

// The core's fixed Ukrainian labels.
const APP_LABEL_KEYS = {
  'Знімки екрана': 'app.screenshots',
  'Зображення': 'app.pictures',
  'Робочий стіл': 'app.desktop',
  'Завантаження': 'app.downloads',
  'Провідник': 'app.explorer',
  'Ножиці': 'app.snipping',
  'Міреланта': 'app.name',
  'Інше': 'app.other',
  'Браузер': 'app.browser',
};

export function app_label_in(lang, name) {
  const key = APP_LABEL_KEYS[name];
  return key ? translate_in(lang, key) : name;
}

const KEY_NAMES = {
  ctrl: 'key.ctrl', alt: 'key.alt', shift: 'key.shift', delete: 'key.del',
  enter: 'key.enter', esc: 'key.esc', space: 'key.space', backspace: 'key.backspace', print: 'key.print',
};

export function hotkey_label_in(lang, hotkey) {
  return String(hotkey ?? '')
    .split('+')
    .map((part) => {
      const trimmed = part.trim();
      const key = KEY_NAMES[trimmed.toLowerCase()];
      return key ? translate_in(lang, key) : trimmed;
    })
    .join('+');
}

// The patterns are pieces of the core's own recognition failure texts.
const OCR_REASONS = [
  ['ocr.why.blocked', ['антивірус', 'доступ заборонено', 'access is denied', 'os error 5', '225', '226']],
  ['ocr.why.missing', ['err:no_engine', 'не знайдено', 'not found', 'os error 2', 'os error 3']],
  ['ocr.why.file', ['відкрити картинку', 'err:open_image']],
  ['ocr.why.langs', ['мовних файлів', 'err:no_langs']],
];

export function ocr_failure_key(error) {
  const text = String(error ?? '').toLowerCase();
  if (text === '') return 'ocr.why.none';
  for (const [key, patterns] of OCR_REASONS) {
    if (patterns.some((p) => text.includes(p))) return key;
  }
  return 'ocr.why.other';
}

// ---- formatters ----------------------------------------------------------------

const DAY_MS = 86_400_000;

const date_format = (lang, kind, options) =>
  cached('date-' + kind, lang, () => new Intl.DateTimeFormat(lang, options));

export const format_time_in = (lang, t) =>
  date_format(lang, 'time', { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' }).format(new Date(t));

export const format_long_date_in = (lang, t) =>
  date_format(lang, 'long', { day: 'numeric', month: 'long', year: 'numeric' })
    .format(new Date(t))
    .replace(/\s*р\.$/, '');

export const format_day_month_in = (lang, t) =>
  date_format(lang, 'daymonth', { day: 'numeric', month: 'long' }).format(new Date(t));

export const format_short_date_in = (lang, t) =>
  date_format(lang, 'short', { day: 'numeric', month: 'short' }).format(new Date(t));

export const weekday_name_in = (lang, n) =>
  date_format(lang, 'weekday', { weekday: 'short' }).format(new Date(2024, 0, n));

export function local_midnight(now) {
  const d = new Date(now);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

export function day_label_in(lang, t, lower = false, now = Date.now()) {
  const midnight = local_midnight(now);
  if (t >= midnight) return translate_in(lang, lower ? 'date.todayLc' : 'date.today');
  if (t >= midnight - DAY_MS) return translate_in(lang, lower ? 'date.yesterdayLc' : 'date.yesterday');
  if (new Date(t).getFullYear() === new Date(now).getFullYear()) return format_day_month_in(lang, t);
  return format_long_date_in(lang, t);
}

export function when_in(lang, t, now = Date.now()) {
  if (t >= local_midnight(now)) return format_time_in(lang, t);
  return translate_in(lang, 'date.at', { day: day_label_in(lang, t, false, now), time: format_time_in(lang, t) });
}

const one_decimal = (lang) =>
  cached('decimal', lang, () => new Intl.NumberFormat(lang, { minimumFractionDigits: 1, maximumFractionDigits: 1 }));

// A number and its unit never break apart at the end of a line.
export const with_unit = (number, unit) => number + '\u00a0' + unit;

export function format_size_in(lang, bytes) {
  const b = Number(bytes) || 0;
  if (b >= 1_073_741_824) return with_unit(one_decimal(lang).format(b / 1_073_741_824), translate_in(lang, 'unit.gb'));
  if (b >= 1_048_576) return with_unit(one_decimal(lang).format(b / 1_048_576), translate_in(lang, 'unit.mb'));
  return with_unit(Math.max(1, Math.round(b / 1024)), translate_in(lang, 'unit.kb'));
}

export const collator = (lang) => cached('collator', lang, () => new Intl.Collator(lang));
export const compare_text_in = (lang, a, b) => collator(lang).compare(String(a ?? ''), String(b ?? ''));
