// The text a failure is shown with: a core error code becomes its dictionary
// message, anything else stays as it came.
const CORE_ERROR = /^(?:Error:\s*)?ERR:([A-Za-z0-9_.]+)(?:\|([\s\S]*))?$/;

// Handing something to the desktop failed: "ERR:<what>|<why>|<whole path>".
// The page words the reason itself; the system's own text is in the log.
const DESKTOP = new Set(['file', 'folder', 'reveal', 'mail']);
const WHY = { no_program: 'open.noProgram', unsupported: 'open.unsupported', failed: 'open.failed' };
const NO_PROGRAM = { mail: 'open.noMail', folder: 'open.noFileManager', reveal: 'open.noFileManager' };

function desktop_failure(code, detail) {
  if (!DESKTOP.has(code) || detail === undefined) return null;
  const bar = detail.indexOf('|');
  if (bar < 0 || !(detail.slice(0, bar) in WHY)) return null;
  const why = detail.slice(0, bar);
  return { why_key: (why === 'no_program' && NO_PROGRAM[code]) || WHY[why], path: detail.slice(bar + 1) };
}

// Codes whose detail is a hotkey text: shown with the language's key names, as
// the hotkey itself is.
const HOTKEY_DETAIL = new Set(['hotkey', 'hotkey_busy', 'hotkey_bad']);

export function error_text_with(translate, error, hotkey_label = (hotkey) => hotkey) {
  const text = error === null || error === undefined ? '' : String(error);
  const m = CORE_ERROR.exec(text);
  if (!m) return text;
  const key = 'err.' + m[1];
  const desktop = desktop_failure(m[1], m[2]);
  const detail = desktop ? translate(desktop.why_key) : m[2] ?? '';
  const message = translate(key, { detail: HOTKEY_DETAIL.has(m[1]) ? hotkey_label(detail) : detail });
  return message === key ? text : message;
}

// The whole path a failure concerns, for the user to find the file by hand;
// "" when it names none.
export function error_path(error) {
  const m = CORE_ERROR.exec(error === null || error === undefined ? '' : String(error));
  return (m && desktop_failure(m[1], m[2])?.path) || '';
}
