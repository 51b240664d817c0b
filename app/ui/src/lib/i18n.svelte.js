// The current interface language and the texts in it. Every text on the page
// reads `ui.lang` through these functions, so changing it redraws them all.
import { preferred_languages } from '../bridge.js';
import * as core from './i18n_core.js';
import { read_stored, write_stored } from './storage.js';

export const LANG_KEY = 'mirelanta.lang';

// The system's preferred languages as the program passes them, then the
// engine's own list and its single language.
export function language_candidates() {
  const nav = globalThis.navigator;
  return [...preferred_languages, ...(nav?.languages ?? []), nav?.language];
}

export const detect_language = () => core.detect_language(language_candidates());
export const resolve_language = (code) => core.resolve_language(code, language_candidates());

export const ui = $state({ lang: resolve_language(read_stored(LANG_KEY, '')) });

function set_root_lang() {
  if (globalThis.document) document.documentElement.lang = ui.lang;
}
set_root_lang();

export function apply_language(code) {
  ui.lang = resolve_language(code);
  write_stored(LANG_KEY, code ? String(code) : '');
  set_root_lang();
}

export const translate = (key, params) => core.translate_in(ui.lang, key, params);
export const app_label = (name) => core.app_label_in(ui.lang, name);
export const hotkey_label = (hotkey) => core.hotkey_label_in(ui.lang, hotkey);
export const ocr_failure_reason = (error) => translate(core.ocr_failure_key(error));
export const format_size = (bytes) => core.format_size_in(ui.lang, bytes);
export const day_label = (t, lower = false) => core.day_label_in(ui.lang, t, lower);
export const when = (t) => core.when_in(ui.lang, t);
export const format_time = (t) => core.format_time_in(ui.lang, t);
export const format_long_date = (t) => core.format_long_date_in(ui.lang, t);
export const format_day_month = (t) => core.format_day_month_in(ui.lang, t);
export const format_short_date = (t) => core.format_short_date_in(ui.lang, t);
export const weekday_name = (n) => core.weekday_name_in(ui.lang, n);
export const compare_text = (a, b) => core.compare_text_in(ui.lang, a, b);
