// The program runs on a Linux desktop: no text a user can see names Windows or
// its Win key, neither in the page's dictionaries and code nor in the core's
// messages (its logs and error texts reach the page and the problem report).
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, test } from 'vitest';
import { DICTIONARIES, LANGUAGE_CODES } from '../src/lib/i18n_core.js';
import { page_sources } from './source_scan.js';

const WINDOWS_WORDS = /\bWindows\b|\bWin\+/;
// Texts that may name Windows on purpose (exactly as written): none so far.
const EXCEPTIONS = [];

const REPO = new URL('../../../', import.meta.url).pathname;

function files_under(dir, pattern) {
  const out = [];
  const walk = (d) => {
    for (const entry of readdirSync(d, { withFileTypes: true })) {
      const path = join(d, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (pattern.test(entry.name)) out.push(path);
    }
  };
  walk(dir);
  return out;
}

// The string literals of a C++ source, comments left out. A quote after a
// digit or letter is a digit separator (3'600'000), not a character literal.
export function cpp_string_literals(text) {
  const out = [];
  let i = 0;
  const skip_quoted = (quote) => {
    let j = i + 1;
    while (j < text.length && text[j] !== quote && text[j] !== '\n') j += text[j] === '\\' ? 2 : 1;
    const body = text.slice(i + 1, j);
    i = j + 1;
    return body;
  };
  while (i < text.length) {
    const c = text[i];
    const next = text[i + 1];
    if (c === '/' && next === '/') {
      const end = text.indexOf('\n', i);
      i = end < 0 ? text.length : end + 1;
    } else if (c === '/' && next === '*') {
      const end = text.indexOf('*/', i + 2);
      i = end < 0 ? text.length : end + 2;
    } else if (c === '"' && text[i - 1] === 'R') {
      const open = text.indexOf('(', i);
      const close = ')' + text.slice(i + 1, open) + '"';
      const end = text.indexOf(close, open);
      out.push(text.slice(open + 1, end));
      i = end + close.length;
    } else if (c === '"') {
      out.push(skip_quoted('"'));
    } else if (c === "'" && !/[0-9A-Za-z]/.test(text[i - 1] ?? '')) {
      skip_quoted("'");
    } else {
      i++;
    }
  }
  return out;
}

// Texts as {where, text}; the answer names those that name Windows.
const named = (texts) => texts
  .filter(({ text }) => WINDOWS_WORDS.test(text) && !EXCEPTIONS.includes(text))
  .map(({ where, text }) => `${where}: ${text}`);

describe('Linux words', () => {
  test('the reader of C++ literals skips comments, characters and digit separators', () => {
    const code = 'a = "one // two"; // "not this"\n/* "nor this" */ b = \'"\'; n = 3\'600\'000; s = R"x(raw "q")x";';
    expect(cpp_string_literals(code)).toEqual(['one // two', 'raw "q"']);
  });

  test.each(LANGUAGE_CODES)('the %s dictionary names no Windows facility', (lang) => {
    const texts = Object.entries(DICTIONARIES[lang]).flatMap(([key, value]) =>
      (typeof value === 'string' ? [value] : Object.values(value)).map((text) => ({ where: key, text })));
    expect(named(texts)).toEqual([]);
  });

  // Examples and starter ideas name programs a Linux user can run.
  test.each(LANGUAGE_CODES)('the %s dictionary offers no program that runs on Windows only', (lang) => {
    const texts = Object.entries(DICTIONARIES[lang]).flatMap(([key, value]) =>
      (typeof value === 'string' ? [value] : Object.values(value)).map((text) => `${key}: ${text}`));
    expect(texts.filter((t) => /\b(Excel|PowerPoint|Outlook|OneNote)\b/.test(t))).toEqual([]);
  });

  test('the page code names no Windows facility outside its comments', () => {
    const lines = page_sources().flatMap(({ path, text }) =>
      text.split('\n').filter((l) => !/^\s*(\/\/|\*|\/\*)/.test(l)).map((l) => ({ where: path, text: l.trim() })));
    expect(named(lines)).toEqual([]);
  });

  test("the core's texts name no Windows facility", () => {
    const sources = ['app/src', 'host/src', 'common'].flatMap((d) => files_under(join(REPO, d), /\.(cpp|h)$/));
    expect(sources.length).toBeGreaterThan(100);
    const texts = sources.flatMap((path) =>
      cpp_string_literals(readFileSync(path, 'utf8')).map((text) => ({ where: path.slice(REPO.length), text })));
    expect(texts.some(({ text }) => text.includes('Міреланта'))).toBe(true);  // the reader finds the texts
    expect(named(texts)).toEqual([]);
  });
});
