// The hotkey recorder: a key press read from its physical key code into the
// core's hotkey text ("Ctrl+Alt+Shift+K"), or what the recorder does instead.

export const DEFAULT_HOTKEY = 'Ctrl+Alt+V';

const MODIFIERS = new Set(['Control', 'Alt', 'Shift', 'Meta', 'AltGraph', 'OS']);

function key_of(code) {
  const c = String(code ?? '');
  let m = /^Key([A-Z])$/.exec(c);
  if (m) return m[1];
  m = /^Digit([0-9])$/.exec(c);
  if (m) return m[1];
  m = /^F([1-9]|1[0-2])$/.exec(c);
  if (m) return 'F' + m[1];
  if (c === 'Space') return 'Space';
  return null;
}

// {kind: 'ignore' | 'cancel' | 'error' | 'hotkey', hotkey?}
export function record_key(e) {
  if (e.repeat) return { kind: 'ignore' };
  if (e.key === 'Escape') return { kind: 'cancel' };
  if (MODIFIERS.has(e.key)) return { kind: 'ignore' };
  const key = key_of(e.code);
  if (key === null || e.metaKey || !(e.ctrlKey || e.altKey)) return { kind: 'error' };
  const parts = [];
  if (e.ctrlKey) parts.push('Ctrl');
  if (e.altKey) parts.push('Alt');
  if (e.shiftKey) parts.push('Shift');
  parts.push(key);
  return { kind: 'hotkey', hotkey: parts.join('+') };
}

// A hotkey label as key caps: its parts between the "+" signs.
export const caps_of = (label) => String(label ?? '').split('+').filter((p) => p !== '');
