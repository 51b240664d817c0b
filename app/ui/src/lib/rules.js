// The auto-filing rules as the editor keeps them: terms, the part a rule still
// lacks, what is sent to the core, and the page's own estimate of how many
// shots a rule matches.

export const MAX_RULES = 50;
export const KEEP_CHOICES = [null, 3, 7, 14, 30, 90, 0];
export const SOURCES = ['browser', 'clipboard'];

// The same split as the core's: commas, semicolons and line breaks.
export const terms_of = (value) =>
  String(value ?? '')
    .split(/[,;\r\n]/)
    .map((t) => t.trim().toLowerCase())
    .filter((t) => t !== '');

const has_keep = (rule) => rule.keep !== null && rule.keep !== undefined;
const has_folder = (rule) => rule.folder !== null && rule.folder !== undefined;

// 'value', 'action', or null for a finished rule.
export function missing_part(rule) {
  if (!terms_of(rule.value).length) return 'value';
  if (!has_folder(rule) && !String(rule.tag ?? '').trim() && !has_keep(rule)) return 'action';
  return null;
}

export const is_finished = (rule) => missing_part(rule) === null;

export const read_rule = (rule) => ({ ...rule, tag: rule.tag ?? '', folder: rule.folder ?? null, keep: rule.keep ?? null });

// What `save_rules` gets: the finished rules in list order.
export const rules_to_save = (list) =>
  list.filter(is_finished).map((r) => ({
    id: r.id, on: Boolean(r.on), when: r.when, value: r.value,
    folder: has_folder(r) ? r.folder : null, tag: r.tag ?? '', keep: has_keep(r) ? r.keep : null,
  }));

// The core's cleaned rules replace the local ones with the same id.
export function merge_saved(list, saved) {
  const by_id = new Map((saved ?? []).map((r) => [r.id, read_rule(r)]));
  return list.map((r) => by_id.get(r.id) ?? r);
}

export const new_rule = (now, idea = null) => ({
  id: 'r' + now, on: true, when: 'app', value: '', folder: null, tag: '', keep: null, ...(idea ?? {}),
});

// A tag as typed: trimmed, without its leading number signs.
export const clean_tag = (text) => String(text ?? '').trim().replace(/^#+/, '').trim();

export const with_when = (rule, when) => ({ ...rule, when, value: when === 'source' ? 'browser' : '' });

export const can_apply_all = (list) => list.some((r) => r.on && is_finished(r));

// Deleted rule back at its old place, at the end when the list got shorter.
export function put_back(list, rule, index) {
  const next = list.slice();
  next.splice(Math.min(index, next.length), 0, rule);
  return next;
}

// The distinct applications of shots that were not imported, by code order.
export function app_list(shots) {
  const names = new Set();
  for (const s of shots) if (s.source !== 'import' && s.app) names.add(s.app);
  return [...names].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

// Counts of the shots not in the trash by lower-cased application and by
// source: made once per list of shots, so a change of one rule costs a pass
// over the few distinct applications, not over every shot.
export function match_index(shots) {
  const apps = new Map();
  const sources = new Map();
  for (const s of shots) {
    if (s.trashed !== null && s.trashed !== undefined) continue;
    const app = String(s.app ?? '').toLowerCase();
    apps.set(app, (apps.get(app) ?? 0) + 1);
    sources.set(s.source, (sources.get(s.source) ?? 0) + 1);
  }
  return { apps: [...apps], sources };
}

export function match_count(rule, index) {
  const terms = terms_of(rule.value);
  if (rule.when === 'source') return terms.reduce((n, t) => n + (index.sources.get(t) ?? 0), 0);
  let n = 0;
  for (const [app, count] of index.apps) if (terms.some((t) => app.includes(t))) n += count;
  return n;
}

// The name the shots of LibreOffice's windows get: they all belong to its
// process soffice.bin, which the foreground lookup names by its file.
export const LIBREOFFICE_APP = 'Soffice';

// The three ideas, with words and tags in the language of the moment.
export const ideas = (translate) => [
  { title: 'rules.idea1', hint: 'rules.idea1Hint', rule: { when: 'app', value: 'Telegram, Viber, WhatsApp', keep: 7 } },
  { title: 'rules.idea2', hint: 'rules.idea2Hint', rule: { when: 'text', value: translate('rules.idea2Words'), tag: translate('rules.idea2Tag') } },
  { title: 'rules.idea3', hint: 'rules.idea3Hint', rule: { when: 'app', value: LIBREOFFICE_APP, tag: translate('rules.idea3Tag'), keep: 90 } },
];
