import { describe, expect, test } from 'vitest';
import { error_text_with, error_path } from '../src/lib/errors.js';
import { translate_in, hotkey_label_in } from '../src/lib/i18n_core.js';

const text = (e, lang = 'en') =>
  error_text_with((k, p) => translate_in(lang, k, p), e, (h) => hotkey_label_in(lang, h));

test.each([
  ['Error: ERR:folder_exists|Work', 'Folder “Work” already exists'],
  ['Error:   ERR:folder_exists|Робота', 'Folder “Робота” already exists'],
  ['ERR:not_found|', 'Screenshot not found — it may have been deleted already.'],
  ['ERR:not_found', 'Screenshot not found — it may have been deleted already.'],
  ['ERR:copy|line one\nline two', 'Couldn’t copy: line one\nline two'],
  // The import's reasons: ours in the user's words, the system's text as it came.
  ['ERR:import_store|No space left on device', 'Couldn’t save to the library: No space left on device'],
  ['ERR:import_read|a.png: Permission denied', 'Couldn’t read a.png: Permission denied'],
  ['ERR:import_picture|Знімок 1.png', '“Знімок 1.png” is not a picture the app can open'],
  ['ERR:made_up_code|x', 'ERR:made_up_code|x'],
  ['ERR:', 'ERR:'],
  ['Command quick_paste not found', 'Command quick_paste not found'],
  [' ERR:not_found', ' ERR:not_found'],
  ['poisoned lock: another task failed inside', 'poisoned lock: another task failed inside'],
  [null, ''],
  [undefined, ''],
  [42, '42'],
])('%j is shown as %j', (error, shown) => {
  expect(text(error)).toBe(shown);
});

test('in Ukrainian', () => {
  expect(text('ERR:hotkey|Ctrl+Alt+V', 'uk')).toBe('Клавішу Ctrl+Alt+V уже зайняла інша програма');
});

// Handing something to the desktop: the reason in the page's words, the path
// apart for the user to copy; the system's text never reaches the page.
describe('failures of the desktop', () => {
  const path = '/home/u/Immagini/Міреланта/.mirelanta/reports/Mirelanto-report-1|2.zip';
  test.each([
    ['it', `ERR:reveal|no_program|${path}`, 'Impossibile mostrare il file nella sua cartella: su questo computer non è configurato alcun gestore di file.'],
    ['it', `ERR:mail|no_program|${path}`, 'Impossibile aprire la posta: su questo computer non è configurato alcun programma di posta. Allega tu il file della segnalazione a un’email:'],
    ['de', `ERR:file|failed|${path}`, 'Die Datei konnte nicht geöffnet werden: Das dafür eingerichtete Programm ist nicht gestartet. Der Grund steht im App-Protokoll.'],
    ['de', `ERR:folder|no_program|${path}`, 'Der Ordner konnte nicht geöffnet werden: Auf diesem Computer ist kein Dateimanager eingerichtet.'],
    ['en', `Error: ERR:file|no_program|${path}`, 'Couldn’t open the file: no program on this computer is set to open it.'],
    ['en', `ERR:mail|unsupported|${path}`, 'Could not open email: this desktop doesn’t support it.'],
  ])('%s: %s', (lang, error, shown) => {
    expect(text(error, lang)).toBe(shown);
    expect(error_path(error)).toBe(path);
  });

  test.each([
    'ERR:mail|Operation not supported', 'ERR:file|made_up|/a', 'ERR:copy|no_program|/a', 'ERR:not_found', 'plain text', null,
  ])('%j names no path', (error) => {
    expect(error_path(error)).toBe('');
  });
});

// A hotkey the core names in an error reads as the hotkey field shows it.
test.each([
  ['ERR:hotkey_busy|Ctrl+Alt+V', 'de', 'Strg+Alt+V wird bereits'],
  ['ERR:hotkey|Ctrl+Shift+V', 'de', 'Strg+Umschalt+V'],
  ['ERR:hotkey_bad|Ctrl+Space', 'fr', 'Ctrl+Espace'],
  ['ERR:folder_exists|Ctrl', 'de', '„Ctrl“'],
])('%j in %s names %j', (error, lang, part) => {
  expect(text(error, lang)).toContain(part);
});
