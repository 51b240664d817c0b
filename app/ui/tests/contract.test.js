// The page against the dispatcher's table as the program prints it
// (mirelanta_command_table; scripts/test-page.sh passes its output in
// MIRELANTA_COMMAND_TABLE): every command the page sends exists there with the
// argument keys the page sends, and every command the library window and the
// quick panel need is sent by the page.
import { existsSync, readFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { describe, expect, test } from 'vitest';
import { page_sources, command_calls } from './source_scan.js';

function table_text() {
  const file = process.env.MIRELANTA_COMMAND_TABLE;
  if (file) return readFileSync(file, 'utf8');
  const tool = new URL('../../../build/app/mirelanta_command_table', import.meta.url).pathname;
  return existsSync(tool) ? execFileSync(tool, { encoding: 'utf8' }) : null;
}

function parse_table(text) {
  const table = new Map();
  for (const line of text.split('\n')) {
    if (!line.trim()) continue;
    const [name, thread, args] = line.split(' ');
    table.set(name, { thread, args: args === '-' ? [] : args.split(',') });
  }
  return table;
}

// Commands whose owners are adding them to the dispatcher right now, with the
// argument keys they will read. Each leaves this list when its row is in the
// table (the check below fails until it does).
const NOT_ROUTED = {};

// Arguments the dispatcher reads as optional.
const OPTIONAL = { scan_existing: ['places'], apply_rules: ['id'], list_shot_table: ['first'] };

// What the library window, the views it hosts and the quick panel call.
const USED_BY_THE_VIEWS = [
  'list_shot_table', 'list_folders', 'list_tags', 'similar_stacks', 'search_text', 'get_settings', 'library_dir',
  'import_places', 'ocr_status', 'ocr_langs', 'quick_status', 'list_backups', 'set_tray_texts', 'system_notice',
  'hide_to_tray', 'quit_app', 'copy_shot', 'set_pinned', 'trash_shots', 'untrash_shots', 'restore_shots',
  'purge_shots', 'rename_shot', 'open_shot', 'reveal_shot', 'recognize_shots', 'set_receipt', 'remove_copies',
  'restore_state', 'blur_region', 'set_settings', 'scan_existing', 'backup_now', 'restore_backup', 'add_to_folder',
  'remove_from_folder', 'create_folder', 'add_tag', 'remove_tag', 'rename_folder', 'rename_tag', 'set_folder_color',
  'delete_folder', 'delete_tag', 'open_ocr_log', 'open_text_file', 'quick_paste', 'quick_paste_many', 'quick_hide',
  'quick_target', 'full_image', 'get_text', 'ocr_region', 'keep_shots', 'import_preview', 'folder_preview',
  'receipts_info', 'set_hotkey', 'pause_hotkey', 'list_rules', 'save_rules', 'apply_rules', 'report_preview', 'make_report',
  'report_mail', 'report_reveal',
];

const text = table_text();

describe.skipIf(text === null)('the page and the command table', () => {
  const table = parse_table(text ?? '');
  const { calls, odd } = command_calls(page_sources());
  const args_of = (name) => table.get(name)?.args ?? NOT_ROUTED[name];

  test('the table is read', () => {
    expect(table.size).toBeGreaterThan(20);
    expect(calls.length).toBeGreaterThan(40);
  });

  test('every call names its command and its arguments literally', () => {
    expect(odd).toEqual([]);
    expect(calls.filter((c) => c.keys === null).map((c) => `${c.where}: ${c.name}`)).toEqual([]);
  });

  test('every command the page sends exists, or is one still being routed', () => {
    const unknown = calls.filter((c) => args_of(c.name) === undefined).map((c) => `${c.where}: ${c.name}`);
    expect(unknown).toEqual([]);
  });

  test('the list of commands not routed yet holds none that the table has', () => {
    expect(Object.keys(NOT_ROUTED).filter((name) => table.has(name))).toEqual([]);
  });

  test('every argument the page sends is read, and every required one is sent', () => {
    const wrong = [];
    for (const c of calls) {
      const expected = args_of(c.name) ?? [];
      const required = expected.filter((a) => !(OPTIONAL[c.name] ?? []).includes(a));
      const extra = c.keys.filter((k) => !expected.includes(k));
      const missing = required.filter((k) => !c.keys.includes(k));
      if (extra.length || missing.length) wrong.push(`${c.where}: ${c.name} extra=${extra} missing=${missing}`);
    }
    expect(wrong).toEqual([]);
  });

  test('the views send every command they need', () => {
    const sent = new Set(calls.map((c) => c.name));
    expect(USED_BY_THE_VIEWS.filter((name) => !sent.has(name))).toEqual([]);
  });
});
