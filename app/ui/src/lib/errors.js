// The text a failure is shown with: a core error code becomes its dictionary
// message, anything else stays as it came.
const CORE_ERROR = /^(?:Error:\s*)?ERR:([A-Za-z0-9_.]+)(?:\|([\s\S]*))?$/;

export function error_text_with(translate, error) {
  const text = error === null || error === undefined ? '' : String(error);
  const m = CORE_ERROR.exec(text);
  if (!m) return text;
  const key = 'err.' + m[1];
  const message = translate(key, { detail: m[2] ?? '' });
  return message === key ? text : message;
}
