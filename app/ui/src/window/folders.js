// Folders and tags: adding shots to them and taking them out, creating,
// renaming, colouring and deleting them.
import { translate } from '../lib/i18n.svelte.js';
import { show_toast, run_command } from '../lib/shell.svelte.js';
import { win, shots_phrase } from './state.svelte.js';
import { reload_library } from './loading.js';

export async function toggle_folder(folder, ids) {
  const all_in = ids.every((id) => win.by_id.get(id)?.folders?.includes(folder.id));
  if (all_in) {
    const done = await run_command('remove_from_folder', { ids, folder: folder.id });
    if (done === undefined) return;
    await reload_library();
    show_toast(translate('msg.removedFromFolder', { folder: folder.name }));
  } else {
    const done = await run_command('add_to_folder', { ids, folder: folder.id });
    if (done === undefined) return;
    await reload_library();
    show_toast(translate('msg.addedToFolder', { shots: shots_phrase(ids.length), folder: folder.name }));
  }
}

export async function folder_by_name(name, ids) {
  win.picker = null;
  const known = win.folders.find((f) => f.name.toLowerCase() === name.toLowerCase());
  if (known) {
    if (!ids.every((id) => win.by_id.get(id)?.folders?.includes(known.id))) await toggle_folder(known, ids);
    return;
  }
  const created = await run_command('create_folder', { name, color: '' });
  if (created === undefined) return;
  if (ids.length) {
    const done = await run_command('add_to_folder', { ids, folder: created.id });
    if (done === undefined) return;
  }
  await reload_library();
  show_toast(ids.length
    ? translate('msg.addedToFolder', { shots: shots_phrase(ids.length), folder: created.name })
    : translate('msg.folderCreated', { folder: created.name }));
}

export async function toggle_tag(tag, ids) {
  const lower = tag.toLowerCase();
  const all_have = ids.every((id) => win.by_id.get(id)?.tags?.some((t) => t.toLowerCase() === lower));
  if (!all_have) return add_tag(tag, ids);
  const done = await run_command('remove_tag', { ids, tag });
  if (done === undefined) return;
  await reload_library();
  show_toast(translate('msg.tagRemoved', { tag }));
}

export async function add_tag(tag, ids) {
  const stored = await run_command('add_tag', { ids, tag });
  if (stored === undefined) return;
  await reload_library();
  show_toast(translate('msg.tagAdded', { tag: stored }));
}

export async function set_folder_color(id, color) {
  win.nav_menu = null;
  const done = await run_command('set_folder_color', { id, color });
  if (done !== undefined) await reload_library();
}

export function ask_delete(kind, key) {
  win.nav_menu = null;
  if (kind === 'folder') {
    const f = win.folder_by_id.get(key);
    if (!f) return;
    win.confirm = {
      title: translate('msg.delFolderTitle', { folder: f.name }),
      text: translate('msg.delFolderText', { shots: shots_phrase(f.count) }),
      ok: translate('nav.deleteFolder'),
      action: async () => {
        const done = await run_command('delete_folder', { id: f.id });
        if (done === undefined) return;
        await reload_library();
        show_toast(translate('msg.folderDeleted', { folder: f.name }));
      },
    };
  } else {
    const count = win.tags.find((t) => t.name === key)?.count ?? 0;
    win.confirm = {
      title: translate('msg.delTagTitle', { tag: key }),
      text: translate('msg.delTagText', { shots: shots_phrase(count) }),
      ok: translate('nav.deleteTag'),
      action: async () => {
        const done = await run_command('delete_tag', { tag: key });
        if (done === undefined) return;
        await reload_library();
        show_toast(translate('msg.tagDeleted', { tag: key }));
      },
    };
  }
}

export function start_rename(kind, key) {
  win.nav_menu = null;
  const value = kind === 'folder' ? win.folder_by_id.get(key)?.name ?? '' : key;
  win.renaming = { kind, key, value };
}

export async function commit_rename(value) {
  const r = win.renaming;
  win.renaming = null;
  if (!r) return;
  const name = String(value ?? '').trim();
  const old = r.kind === 'folder' ? win.folder_by_id.get(r.key)?.name ?? '' : r.key;
  if (!name || name === old) return;
  if (r.kind === 'folder') {
    const done = await run_command('rename_folder', { id: r.key, name }, translate('msg.folderRenamed'));
    if (done === undefined) return;
  } else {
    const stored = await run_command('rename_tag', { old: r.key, name });
    if (stored === undefined) return;
    if (win.filter?.kind === 'tag' && win.filter.key === r.key) win.filter = { kind: 'tag', key: stored };
    show_toast(translate('msg.tagRenamed'));
  }
  await reload_library();
}

export async function commit_new_folder(value) {
  if (win.new_folder === null) return;
  win.new_folder = null;
  const name = String(value ?? '').trim();
  if (name) await folder_by_name(name, []);
}
