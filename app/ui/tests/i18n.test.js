import { describe, expect, test } from 'vitest';
import {
  DICTIONARIES, translate_in, detect_language, resolve_language, app_label_in, hotkey_label_in,
  ocr_failure_key, format_size_in, day_label_in, when_in, format_long_date_in, format_time_in,
  weekday_name_in, format_short_date_in, compare_text_in,
} from '../src/lib/i18n_core.js';

describe('translate', () => {
  test('falls back to English, then Ukrainian, then the key itself', () => {
    // A key only some dictionaries hold, added for the test and taken out again.
    DICTIONARIES.uk['zz.onlyUk'] = 'лише {n}';
    DICTIONARIES.en['zz.enToo'] = 'English {n}';
    DICTIONARIES.uk['zz.enToo'] = 'українською {n}';
    try {
      expect(translate_in('de', 'zz.enToo', { n: 1 })).toBe('English 1');
      expect(translate_in('de', 'zz.onlyUk', { n: 2 })).toBe('лише 2');
      expect(translate_in('uk', 'zz.enToo', { n: 3 })).toBe('українською 3');
      expect(translate_in('fr', 'zz.none', { n: 4 })).toBe('zz.none');
      expect(translate_in('fr', 'zz.{n}', { n: 4 })).toBe('zz.{n}');
    } finally {
      delete DICTIONARIES.uk['zz.onlyUk'];
      delete DICTIONARIES.en['zz.enToo'];
      delete DICTIONARIES.uk['zz.enToo'];
    }
  });

  test('fills only the placeholders it was given', () => {
    expect(translate_in('uk', 'date.at', { day: 'вчора' })).toBe('вчора, {time}');
    expect(translate_in('en', 'date.at')).toBe('{day}, {time}');
    expect(translate_in('en', 'date.at', { day: 'Today', time: '09:05', extra: 1 })).toBe('Today, 09:05');
    expect(translate_in('en', 'err.folder_exists', { detail: '$& $1' })).toBe('Folder “$& $1” already exists');
  });

  test.each([
    // language, n, expected "n.shots"
    ['uk', 1, '1 скрін'], ['uk', 2, '2 скріни'], ['uk', 5, '5 скрінів'], ['uk', 11, '11 скрінів'],
    ['uk', 21, '21 скрін'], ['uk', 22, '22 скріни'], ['uk', 0, '0 скрінів'], ['uk', 14, '14 скрінів'],
    ['uk', 1.5, '1.5 скріна'],
    ['en', 1, '1 screenshot'], ['en', 0, '0 screenshots'], ['en', 21, '21 screenshots'],
    ['de', 1, '1 Screenshot'], ['de', 2, '2 Screenshots'],
    ['es', 1, '1 captura'], ['es', 1000000, '1000000 capturas'],
    ['fr', 0, '0 capture'], ['fr', 1, '1 capture'], ['fr', 2, '2 captures'],
    ['it', 1, '1 screenshot'], ['it', 3, '3 screenshot'],
  ])('plural of %s for %s', (lang, n, text) => {
    expect(translate_in(lang, 'n.shots', { n })).toBe(text);
  });

  test('a missing n counts as 0 and a missing category takes "other"', () => {
    expect(translate_in('uk', 'n.days')).toBe('{n} днів');
    // Spanish records hold no "many": a million takes "other".
    expect(translate_in('es', 'n.days', { n: 1000000 })).toBe('1000000 días');
    expect(translate_in('es', 'st.addFolderOk', { n: 1000000, folder: 'X' })).toBe('Añadiendo 1000000 de imágenes de «X»');
  });

  test('counting phrases pick the verb by n and the noun from n.shots', () => {
    const shots = (n) => translate_in('uk', 'n.shots', { n });
    expect(translate_in('uk', 'notice.tomorrow', { n: 1, shots: shots(1) })).toBe('1 скрін піде у кошик завтра.');
    expect(translate_in('uk', 'notice.tomorrow', { n: 3, shots: shots(3) })).toBe('3 скріни підуть у кошик завтра.');
  });
});

describe('detect_language', () => {
  test.each([
    [['de-AT', 'en-US'], 'de'],
    [['pt-BR', 'ru'], 'en'],
    [['uk_UA', 'en'], 'uk'],
    [['FR-ca'], 'fr'],
    [[undefined, null, '', 'it'], 'it'],
    [[], 'en'],
  ])('%j gives %s', (candidates, lang) => {
    expect(detect_language(candidates)).toBe(lang);
  });

  test('a stored choice that is not one of the six is detected again', () => {
    expect(resolve_language('es', ['de'])).toBe('es');
    expect(resolve_language('', ['de-AT'])).toBe('de');
    expect(resolve_language('pt', ['pt-BR', 'ru'])).toBe('en');
  });
});

describe('labels', () => {
  test.each([
    ['uk', 'Знімки екрана', 'Знімки екрана'],
    ['en', 'Знімки екрана', 'Screenshots'],
    ['de', 'Завантаження', 'Downloads'],
    ['en', 'Міреланта', 'Mirelanto'],
    ['fr', 'Браузер', 'Navigateur'],
    ['en', 'Telegram', 'Telegram'],
    ['en', 'знімки екрана', 'знімки екрана'],
  ])('app_label in %s of %s', (lang, name, label) => {
    expect(app_label_in(lang, name)).toBe(label);
  });

  test.each([
    ['uk', 'Ctrl+Alt+V', 'Ctrl+Alt+V'],
    ['it', 'Ctrl+Alt+V', 'Ctrl+Alt+V'],
    // German keyboards name the key Strg.
    ['de', 'Ctrl+Alt+V', 'Strg+Alt+V'],
    ['de', 'ctrl+shift+K', 'Strg+Umschalt+K'],
    ['uk', 'Ctrl+Space', 'Ctrl+Пробіл'],
    ['en', ' ctrl + SHIFT + k ', 'Ctrl+Shift+k'],
    ['fr', 'Esc', 'Échap'],
    ['de', 'Delete', 'Entf'],
    ['es', 'Shift+Enter', 'Mayús+Intro'],
    ['en', 'Ctrl+ F5 ', 'Ctrl+F5'],
    ['en', 'Print', 'Print Screen'],
    ['de', 'print', 'Druck'],
  ])('hotkey_label in %s of %j', (lang, hotkey, label) => {
    expect(hotkey_label_in(lang, hotkey)).toBe(label);
  });
});

describe('ocr_failure_reason', () => {
  test.each([
    ['', 'ocr.why.none'],
    [null, 'ocr.why.none'],
    ['os error 5; module not found', 'ocr.why.blocked'],
    ['Антивірус заблокував', 'ocr.why.blocked'],
    ['Access is denied.', 'ocr.why.blocked'],
    ['exit code 1225 somewhere', 'ocr.why.blocked'],
    ['ERR:no_engine', 'ocr.why.missing'],
    ['tesseract: Not Found', 'ocr.why.missing'],
    ['модуль не знайдено', 'ocr.why.missing'],
    ['os error 3', 'ocr.why.missing'],
    ['не вдалося відкрити картинку', 'ocr.why.file'],
    ['err:OPEN_IMAGE|x', 'ocr.why.file'],
    ['бракує мовних файлів', 'ocr.why.langs'],
    ['ERR:no_langs', 'ocr.why.langs'],
    ['segmentation fault', 'ocr.why.other'],
  ])('%j gives %s', (error, key) => {
    expect(ocr_failure_key(error)).toBe(key);
  });
});

describe('formatters', () => {
  test.each([
    ['uk', 0, '1 КБ'],
    ['en', 1, '1 KB'],
    ['en', 1536, '2 KB'],
    ['en', 1048575, '1024 KB'],
    ['uk', 1572864, '1,5 МБ'],
    ['en', 1572864, '1.5 MB'],
    ['fr', 1572864, '1,5 Mo'],
    ['en', 1073741824, '1.0 GB'],
    ['de', 5 * 1073741824 + 107374182, '5,1 GB'],
  ])('format_size in %s of %d', (lang, bytes, text) => {
    // The space before the unit is a no-break one: "122 KB" never breaks.
    expect(format_size_in(lang, bytes)).toBe(text.replace(' ', '\u00a0'));
  });

  // Times are local: the cases are built from local dates.
  const now = new Date(2025, 5, 15, 14, 30).getTime();
  const at = (...parts) => new Date(...parts).getTime();

  test.each([
    [at(2025, 5, 15, 0, 0), false, 'Сьогодні'],
    [at(2025, 5, 15, 0, 0), true, 'сьогодні'],
    [at(2025, 5, 14, 23, 59), false, 'Вчора'],
    [at(2025, 5, 14, 0, 0), true, 'вчора'],
    [at(2025, 5, 13, 23, 59), false, '13 червня'],
    [at(2024, 11, 31, 12, 0), false, '31 грудня 2024'],
  ])('day_label in Ukrainian of %d (lower %s)', (t, lower, text) => {
    expect(day_label_in('uk', t, lower, now)).toBe(text);
  });

  test('when: the time today, else the day and the time', () => {
    expect(when_in('en', at(2025, 5, 15, 9, 5), now)).toBe('09:05');
    expect(when_in('en', at(2025, 5, 14, 21, 7), now)).toBe('Yesterday, 21:07');
    expect(when_in('uk', at(2025, 2, 3, 8, 0), now)).toBe('3 березня, 08:00');
  });

  test('dates in the language of the interface', () => {
    expect(format_long_date_in('uk', at(2024, 0, 5))).toBe('5 січня 2024');
    expect(format_long_date_in('en', at(2024, 0, 5))).toBe('January 5, 2024');
    expect(format_time_in('en', at(2024, 0, 5, 0, 7))).toBe('00:07');
    expect(format_short_date_in('de', at(2024, 2, 5))).toBe('5. März');
    expect(weekday_name_in('en', 1)).toBe('Mon');
    expect(weekday_name_in('en', 7)).toBe('Sun');
    expect(weekday_name_in('uk', 3)).toBe('ср');
  });

  test('text comparison follows the language', () => {
    expect(compare_text_in('uk', 'Ґанок', 'Дім')).toBeLessThan(0);
    expect(compare_text_in('de', 'Äpfel', 'Birnen')).toBeLessThan(0);
  });
});
