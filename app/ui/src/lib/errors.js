// The text a failure is shown with: a core error code becomes its dictionary
// message, anything else stays as it came.
const CORE_ERROR = /^(?:Error:\s*)?ERR:([A-Za-z0-9_.]+)(?:\|([\s\S]*))?$/;

// Codes whose detail is a hotkey text: shown with the language's key names, as
// the hotkey itself is.
const HOTKEY_DETAIL = new Set(['hotkey', 'hotkey_busy', 'hotkey_bad']);

export function error_text_with(translate, error, hotkey_label = (hotkey) => hotkey) {
  const text = error === null || error === undefined ? '' : String(error);
  const m = CORE_ERROR.exec(text);
  if (!m) return text;
  const key = 'err.' + m[1];
  const detail = m[2] ?? '';
  const message = translate(key, { detail: HOTKEY_DETAIL.has(m[1]) ? hotkey_label(detail) : detail });
  return message === key ? text : message;
}
