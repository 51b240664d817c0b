// Reads the page's own sources for the contract and dictionary checks: the
// commands it sends with their argument keys, and the text keys it uses.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const SRC = new URL('../src/', import.meta.url).pathname;

export function page_sources() {
  const out = [];
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (/\.(js|svelte)$/.test(entry.name)) out.push({ path: path.slice(SRC.length), text: readFileSync(path, 'utf8') });
    }
  };
  walk(SRC);
  return out;
}

// The top-level keys of an object literal starting at `text[start]` ("{"), or
// null when it holds a spread.
function literal_keys(text, start) {
  let depth = 0;
  let entry = '';
  const entries = [];
  for (let i = start; i < text.length; i++) {
    const c = text[i];
    if (c === '"' || c === "'" || c === '`') {
      const end = text.indexOf(c, i + 1);
      entry += text.slice(i, end + 1);
      i = end;
      continue;
    }
    if ('{[('.includes(c)) depth++;
    if ('}])'.includes(c)) depth--;
    if (depth === 0) {
      entries.push(entry);
      break;
    }
    if (depth === 1 && c === ',') {
      entries.push(entry);
      entry = '';
    } else if (!(depth === 1 && c === '{' && i === start)) {
      entry += c;
    }
  }
  const keys = [];
  for (const raw of entries) {
    const e = raw.replace(/^\{/, '').trim();
    if (!e) continue;
    if (e.startsWith('...')) return null;
    const m = /^([A-Za-z_$][\w$]*)\s*(?::|$)/.exec(e);
    if (!m) return null;
    keys.push(m[1]);
  }
  return keys;
}

// Every command call of the page: {name, keys (null when not a literal), where}.
export function command_calls(sources) {
  const calls = [];
  const odd = [];
  for (const { path, text } of sources) {
    const re = /\b(call_backend|run_command)\(\s*/g;
    let m;
    while ((m = re.exec(text))) {
      const at = m.index + m[0].length;
      const literal = /^'([a-z_]+)'\s*(,\s*)?/.exec(text.slice(at));
      const before = text.slice(Math.max(0, m.index - 20), m.index);
      if (!literal) {
        // The definitions, and run_command handing its own call on.
        const forward = /^name, args\)/.test(text.slice(at)) && /function run_command\(name, args/.test(text);
        if (!/function\s+$/.test(before) && !forward) odd.push(`${path}: ${text.slice(m.index, at + 30)}`);
        continue;
      }
      const rest = at + literal[0].length;
      let keys = [];
      if (literal[2]) {
        if (text[rest] === '{') keys = literal_keys(text, rest);
        else keys = null;
      }
      calls.push({ name: literal[1], keys, where: path });
    }
  }
  return { calls, odd };
}

// Text keys the sources name in quotes ("group.name"), and the groups of
// keys they build from a prefix.
export function text_keys(sources, groups) {
  const found = new Set();
  const re = new RegExp(`['"\`]((?:${groups.join('|')})\\.[A-Za-z][\\w.]*)['"\`]`, 'g');
  for (const { text } of sources) {
    let m;
    while ((m = re.exec(text))) found.add(m[1]);
  }
  return found;
}
