import { describe, expect, test } from 'vitest';
import * as P from '../src/lib/report.js';

const d = (o = {}) => ({ ...P.empty_draft(), ...o });

describe('pictures', () => {
  test('with 3 shots chosen, 4 files keep the first 2', () => {
    const r = P.add_files(d({ shots: ['a', 'b', 'c'] }), ['/1.png', '/2.png', '/3.png', '/4.png']);
    expect(r.files).toEqual(['/1.png', '/2.png']);
  });

  test('files already chosen are never dropped', () => {
    const r = P.add_files(d({ shots: ['a', 'b', 'c', 'd'], files: ['/1.png', '/2.png'] }), ['/3.png']);
    expect(r.files).toEqual(['/1.png', '/2.png']);
  });

  test('the same file twice is added once', () => {
    expect(P.add_files(d({ files: ['/1.png'] }), ['/1.png', '/2.png', '/2.png']).files).toEqual(['/1.png', '/2.png']);
  });

  test('with 5 files chosen no shot can be added; a chosen shot can always leave', () => {
    const full = d({ files: ['1', '2', '3', '4', '5'] });
    expect(P.toggle_shot(full, 'x')).toBe(full);
    const picked = d({ shots: ['x'] });
    expect(P.toggle_shot(picked, 'x').shots).toEqual([]);
  });

  test('the 8 newest shots not in the trash are offered', () => {
    const shots = Array.from({ length: 12 }, (_, i) => ({ id: 's' + i, ts: i, trashed: i === 11 ? 1 : null }));
    expect(P.candidate_shots(shots).map((s) => s.id)).toEqual(['s10', 's9', 's8', 's7', 's6', 's5', 's4', 's3']);
  });
});

test.each([
  ['ab', false], ['  ab  ', false], ['abc', true], [' a c ', true],
])('description %j is enough: %s', (text, ok) => {
  expect(P.text_ok(text)).toBe(ok);
});

test.each([
  ['filled draft: a blank line before the old text', 'Old text', 'Line', 'Line\n\nOld text'],
  ['empty draft: one line break', '  ', 'Line', 'Line\n'],
])('prefill, %s', (_, text, line, out) => {
  expect(P.with_prefill(text, line)).toBe(out);
});

test('description and the copied text', () => {
  expect(P.description(d({ text: ' Broken ', steps: '' }))).toBe('Broken');
  expect(P.description(d({ text: 'A', steps: ' B ' }))).toBe('A\n\nB');
  expect(P.copy_text(d({ text: 'A' }), 'info')).toBe('A\n\ninfo');
  expect(P.copy_text(d({ text: 'A' }), '')).toBe('A');
});

// WebKitGTK's user agent names a frozen Safari version only: its own comes
// from the core.
const WEBKITGTK_UA = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15';
test.each([
  [WEBKITGTK_UA, '2.50.6', '2.50.6'],
  [WEBKITGTK_UA, undefined, ''],
  ['Mozilla/5.0 Chrome/120.0.6099.71 Safari/537.36', '2.50.6', '120.0.6099.71'],
  ['Mozilla/5.0 Chrome/120.0.1 Safari/537.36 Edg/120.0.2210.61', '', '120.0.2210.61'],
])('web view version of %s with the core\'s %s', (ua, engine, v) => {
  expect(P.webview_version(ua, engine)).toBe(v);
});

test('ui info', () => {
  expect(P.ui_info({ lang: 'uk', theme: undefined, width: 1920, height: 1080, ratio: 1.25, ua: '' }))
    .toEqual({ lang: 'uk', theme: '', screen: '1920x1080, 125%', webview: '' });
  expect(P.ui_info({ lang: 'en', theme: 'dark', width: 1280, height: 720, ratio: 1.5, ua: WEBKITGTK_UA, engine: '2.50.6' }))
    .toEqual({ lang: 'en', theme: 'dark', screen: '1280x720, 150%', webview: '2.50.6' });
});

test('the input sent to the core', () => {
  expect(P.report_input(d({ text: 'x', with_log: false }), { lang: 'en' })).toEqual({
    kind: 'bug', text: 'x', steps: '', contact: '', shots: [], files: [], with_log: false, ui: { lang: 'en' },
  });
});
