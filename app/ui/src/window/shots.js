// The operations on shots: copy, pin, trash and back, delete for good,
// rename, open, recognise, receipts, similar copies and the blurred copy.
import { call_backend } from '../bridge.js';
import { translate } from '../lib/i18n.svelte.js';
import { show_toast, run_command, error_text } from '../lib/shell.svelte.js';
import * as S from '../lib/selection.js';
import { win, shots_phrase } from './state.svelte.js';
import { reload_library, take_new_shot } from './loading.js';
import { is_listed } from './views.js';

export async function copy(shot) {
  await run_command('copy_shot', { id: shot.id }, translate('msg.copied'));
}

export async function pin(ids, on) {
  const done = await run_command('set_pinned', { ids, pinned: on });
  if (done === undefined) return;
  show_toast(on ? (ids.length > 1 ? translate('msg.pinnedN', { n: ids.length }) : translate('msg.pinned')) : translate('msg.unpinned'));
  await reload_library();
}

export async function trash(ids) {
  const pinned = ids.filter((id) => win.by_id.get(id)?.pinned);
  const done = await run_command('trash_shots', { ids });
  if (done === undefined) return;
  win.sel = S.clear(win.sel);
  await reload_library();
  const text = ids.length > 1 ? translate('msg.trashedN', { shots: shots_phrase(ids.length) }) : translate('msg.trashed');
  show_toast(text, 'ok', {
    label: translate('common.undo'),
    run: async () => {
      const back = await run_command('untrash_shots', { ids, pinned });
      if (back === undefined) return;
      await reload_library();
      show_toast(ids.length > 1 ? translate('msg.untrashedN', { shots: shots_phrase(ids.length) }) : translate('msg.untrashed'));
    },
  });
}

export async function restore(ids) {
  const done = await run_command('restore_shots', { ids }, translate('msg.restored', { shots: shots_phrase(ids.length) }));
  if (done === undefined) return;
  win.sel = S.clear(win.sel);
  await reload_library();
}

export function purge(ids) {
  win.confirm = {
    title: ids.length > 1 ? translate('msg.purgeTitleN', { shots: shots_phrase(ids.length) }) : translate('msg.purgeTitle'),
    text: translate('msg.purgeText'),
    ok: translate('act.delete'),
    action: async () => {
      await run_command('purge_shots', { ids }, (n) => translate('msg.purged', { shots: shots_phrase(n) }));
      win.sel = S.clear(win.sel);
      await reload_library();
    },
  };
}

export async function rename(id, title) {
  const shot = await run_command('rename_shot', { id, title });
  if (shot === undefined) return;
  if (shot) {
    win.shots = win.shots.map((s) => (s.id === shot.id ? shot : s));
    win.event_index.set(shot.id, shot);
  }
  show_toast(translate(String(title).trim() ? 'msg.renamed' : 'msg.autoTitle'));
}

export const open_external = (shot) => run_command('open_shot', { id: shot.id });
export const reveal = (shot) => run_command('reveal_shot', { id: shot.id });

export async function recognize(ids) {
  if (win.ocr && win.ocr.engine === false) {
    show_toast(translate('msg.noEngine'), 'error');
    return;
  }
  const views = await run_command('recognize_shots', { ids });
  if (views === undefined) return;
  const fresh = new Map((views ?? []).map((v) => [v.id, v]));
  if (fresh.size) {
    win.shots = win.shots.map((s) => fresh.get(s.id) ?? s);
    for (const v of fresh.values()) if (win.event_index.has(v.id)) win.event_index.set(v.id, v);
  }
  try {
    win.ocr = await call_backend('ocr_status');
  } catch {
    // the old status stays
  }
  const n = views?.length ?? 0;
  show_toast(n > 1 ? translate('msg.recognizingN', { shots: shots_phrase(n) }) : translate('msg.recognizing'), 'info');
  if (win.sel.mode) win.sel = S.clear(win.sel);
}

export async function set_receipt(ids, on) {
  const done = await run_command('set_receipt', { ids, receipt: on });
  if (done === undefined) return;
  await reload_library();
  show_toast(translate(on ? 'rc.marked' : 'rc.unmarked', { shots: shots_phrase(ids.length) }));
}

export async function remove_copies(ids) {
  let states;
  try {
    states = await call_backend('remove_copies', { ids });
  } catch (e) {
    show_toast(error_text(e), 'error');
    return;
  }
  await reload_library();
  if (!states?.length) return;
  show_toast(translate('stack.removed', { shots: shots_phrase(states.length) }), 'ok', {
    label: translate('common.undo'),
    run: async () => {
      const back = await run_command('restore_state', { items: states });
      if (back === undefined) return;
      await reload_library();
      show_toast(translate('stack.undone'));
    },
  });
}

// `on_copy` is given the copy before the window's lists take it in. A copy
// that the list shown leaves out (it is in none of the original's folders and
// tags, or not in the tab) is shown in the list of every shot once the viewer
// turns to it (viewer_to), and the toast says so.
export async function blur_save(shot, areas, on_copy) {
  const fresh = await run_command('blur_region', { id: shot.id, areas });
  if (fresh === undefined) return undefined;
  on_copy?.(fresh);
  take_new_shot(fresh);
  const elsewhere = fresh ? !is_listed(fresh.id) : false;
  win.sel = { ...S.clear(win.sel), selected: fresh?.id ?? win.sel.selected };
  show_toast(elsewhere ? translate('blur.doneAll', { view: translate('nav.all') }) : translate('blur.done', { n: areas.length }));
  return fresh;
}

// The operations the hosted views are given.
export const actions = {
  copy, pin, trash, restore, purge, rename, recognize, openExternal: open_external, reveal, blurSave: blur_save,
  say: show_toast,
  openLog: () => run_command('open_ocr_log'),
  openTxt: (shot) => run_command('open_text_file', { id: shot.id }),
};
