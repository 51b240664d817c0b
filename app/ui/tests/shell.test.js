import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { toasts, show_toast, show_error, hold_toast, run_toast_action, set_report_opener, run_command, error_text } from '../src/lib/shell.svelte.js';
import { apply_language, ui, translate, resolve_language } from '../src/lib/i18n.svelte.js';
import { normalize_theme } from '../src/lib/theme.svelte.js';

describe('toasts', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    apply_language('en');
    toasts.current = null;
    toasts.wizard = false;
  });
  afterEach(() => vi.useRealTimers());

  // Lifetime of a toast: [kind, with action, wizard shown, report opener set] -> ms and whether it reports.
  test.each([
    ['ok', false, false, true, 3500, false],
    ['info', false, false, true, 3500, false],
    ['ok', true, false, true, 8000, false],
    ['error', false, false, true, 8000, true],
    ['error', false, true, true, 7000, false],
    ['error', false, false, false, 7000, false],
  ])('%s toast (action %s, wizard %s, report %s) lasts %d ms', (kind, action, wizard, report, ms, reports) => {
    const opened = [];
    set_report_opener(report ? (text) => opened.push(text) : null);
    toasts.wizard = wizard;
    show_toast('Something', kind, action ? { label: 'Undo', run: () => {} } : null);
    expect(Boolean(toasts.current.action) && toasts.current.action.label === 'Report').toBe(reports);
    vi.advanceTimersByTime(ms - 1);
    expect(toasts.current).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(toasts.current).toBeNull();
  });

  test('a new toast replaces the shown one and keeps its own time', () => {
    show_toast('first');
    vi.advanceTimersByTime(3000);
    show_toast('second');
    vi.advanceTimersByTime(600);
    expect(toasts.current.text).toBe('second');
  });

  test('the action runs after the toast is gone; the report action carries the text', () => {
    const opened = [];
    set_report_opener((text) => {
      expect(toasts.current).toBeNull();
      opened.push(text);
    });
    show_toast('ERR shown', 'error');
    run_toast_action();
    expect(opened).toEqual(['ERR shown']);
  });

  test('a failure of the desktop shows its path; the toast stays while pointed at', () => {
    set_report_opener(null);
    show_error('ERR:reveal|no_program|/home/u/a b.zip');
    expect(toasts.current.text).toBe('Couldn’t show the file in its folder: no file manager is set up on this computer.');
    expect(toasts.current.path).toBe('/home/u/a b.zip');
    hold_toast(true);
    vi.advanceTimersByTime(60000);
    expect(toasts.current).not.toBeNull();
    hold_toast(false);
    vi.advanceTimersByTime(6999);
    expect(toasts.current).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(toasts.current).toBeNull();
    show_toast('plain');
    expect(toasts.current.path).toBe('');
  });

  test('a failed command shows its error and answers nothing', async () => {
    set_report_opener(null);
    // Outside the program every command is refused with a core-like error.
    const result = await run_command('list_shots', {}, 'done');
    expect(result).toBeUndefined();
    expect(toasts.current.kind).toBe('error');
    expect(toasts.current.text).toBe(error_text('ERR:no_backend|list_shots'));
  });
});

describe('language and theme choices', () => {
  test('apply_language resolves what is not one of the six', () => {
    apply_language('de');
    expect(ui.lang).toBe('de');
    expect(translate('nav.trash')).toBe('Papierkorb');
    apply_language('pt');
    expect(ui.lang).toBe(resolve_language(''));
  });

  test.each([['light', 'light'], ['dark', 'dark'], ['system', 'system'], ['', 'system'], ['Dark', 'system'], [null, 'system']])(
    'theme choice %j counts as %s', (choice, normal) => {
      expect(normalize_theme(choice)).toBe(normal);
    });
});
