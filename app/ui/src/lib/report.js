// The problem report's draft and the rules around it: which shots are offered,
// how many pictures may go along, the texts made from the draft.

export const MAX_PICTURES = 5;
export const KINDS = { bug: 'rep.kindBug', ux: 'rep.kindUx', idea: 'rep.kindIdea' };

export const empty_draft = (with_log = true) => ({
  kind: 'bug', text: '', steps: '', contact: '', shots: [], files: [], with_log,
});

// The page-wide draft: it outlives the view, so a half-written report survives
// switching tabs and views.
export const draft = { ...empty_draft() };

export const candidate_shots = (shots) =>
  shots.filter((s) => s.trashed === null || s.trashed === undefined).sort((a, b) => b.ts - a.ts).slice(0, 8);

export const picked_count = (d) => d.shots.length + d.files.length;

export const text_ok = (text) => String(text ?? '').trim().length >= 3;

// A chosen shot leaves; another joins while there is room.
export function toggle_shot(d, id) {
  if (d.shots.includes(id)) return { ...d, shots: d.shots.filter((x) => x !== id) };
  if (picked_count(d) >= MAX_PICTURES) return d;
  return { ...d, shots: [...d.shots, id] };
}

// New paths fill free places only; files already chosen are never dropped.
export function add_files(d, paths) {
  const fresh = [];
  for (const p of paths) if (!d.files.includes(p) && !fresh.includes(p)) fresh.push(p);
  const all = [...d.files, ...fresh];
  const room = Math.max(d.files.length, MAX_PICTURES - d.shots.length);
  return { ...d, files: all.slice(0, room) };
}

export const remove_file = (d, path) => ({ ...d, files: d.files.filter((p) => p !== path) });

export function with_prefill(text, line) {
  return String(text ?? '').trim() ? line + '\n\n' + text : line + '\n';
}

export const description = (d) =>
  [String(d.text ?? '').trim(), String(d.steps ?? '').trim()].filter((t) => t !== '').join('\n\n');

export const copy_text = (d, preview) => (preview ? description(d) + '\n\n' + preview : description(d));

// The version that follows "Edg/" in the user-agent text, else "Chrome/", else
// the engine's version the core gives (WebKitGTK's user agent has none), else "".
export function webview_version(ua, engine) {
  const text = String(ua ?? '');
  for (const mark of ['Edg/', 'Chrome/']) {
    const m = new RegExp(mark.replace('/', '\\/') + '([0-9][0-9.]*)').exec(text);
    if (m) return m[1];
  }
  return String(engine ?? '');
}

export const ui_info = ({ lang, theme, width, height, ratio, ua, engine }) => ({
  lang, theme: theme ?? '', screen: `${width}x${height}, ${Math.round(Number(ratio || 1) * 100)}%`,
  webview: webview_version(ua, engine),
});

export const report_input = (d, ui) => ({
  kind: d.kind, text: d.text, steps: d.steps, contact: d.contact, shots: d.shots.slice(), files: d.files.slice(),
  with_log: Boolean(d.with_log), ui,
});

export const file_name = (path) => String(path ?? '').split('/').pop();
