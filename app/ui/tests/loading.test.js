import { beforeEach, describe, expect, test, vi } from 'vitest';

// The core as the window's loading sees it: the shot list in parts, the
// folders and tags, the similar stacks.
const core = vi.hoisted(() => ({
  library: [], asked: [], full: null, fail_full: false,
  folders: [{ id: 1, name: 'Робота', color: '#000', count: 0 }], tags: [],
}));
vi.mock('../src/bridge.js', async (original) => ({
  ...(await original()),
  list_shots: (first) => {
    core.asked.push(first ?? 'all');
    if (first !== undefined) return Promise.resolve(core.library.slice(0, first));
    if (core.fail_full) return Promise.reject('ERR:io|disk');
    return core.full ? core.full.promise : Promise.resolve(core.library.slice());
  },
  call_backend: (name) => {
    core.asked.push(name);
    if (name === 'list_folders') return Promise.resolve(core.folders);
    if (name === 'list_tags') return Promise.resolve(core.tags);
    return Promise.resolve(null);
  },
}));

const { reload_library, take_new_shot, take_shot_events } = await import('../src/window/loading.js');
const { toggle_filter, viewer_to } = await import('../src/window/views.js');
const L = await import('../src/lib/list.js');
const { app_label, compare_text } = await import('../src/lib/i18n.svelte.js');
const { win } = await import('../src/window/state.svelte.js');
const { toasts } = await import('../src/lib/shell.svelte.js');

const shot = (i) => ({
  id: `s${String(i).padStart(15, '0')}`, path: `/p/${i}.png`, thumb: '', app: 'Firefox', source: 'clipboard',
  ts: Date.now() - i * 1000, added: Date.now() - i * 1000, width: 10, height: 10, bytes: 1, pinned: false,
  trashed: null, days_left: 10, trash_left: null, cleanup: false, ocr: 0, title: null, has_text: false,
  receipt: false, receipt_user: false, guarded: false, error: false, text_file: null, ocr_error: null,
  folders: [], tags: [],
});

function deferred() {
  let resolve;
  const promise = new Promise((r) => { resolve = r; });
  return { promise, resolve };
}

describe('loading the library', () => {
  beforeEach(() => {
    core.asked = [];
    core.full = null;
    core.fail_full = false;
    win.loaded = false;
    win.partial = false;
    win.shots = [];
    toasts.current = null;
  });

  test('at start a large library shows its newest shots first, the counts once the whole list is in', async () => {
    core.library = Array.from({ length: 1000 }, (_, i) => shot(i));
    core.full = deferred();
    const loading = reload_library();
    await vi.waitFor(() => expect(core.asked).toContain('all'));
    expect(win.shots.map((s) => s.id)).toEqual(core.library.slice(0, 240).map((s) => s.id));
    expect(win.loaded).toBe(true);
    expect(win.partial).toBe(true);
    expect(win.counts).toEqual({});
    expect(win.summary).toBeNull();
    expect(win.folders.map((f) => f.name)).toEqual(['Робота']);
    core.full.resolve(core.library.slice());
    await loading;
    expect(win.partial).toBe(false);
    expect(win.shots).toHaveLength(1000);
    expect(win.counts.all).toBe(1000);
    expect(win.summary.count).toBe(1000);
    expect(win.by_id.get(core.library[999].id)).toBe(core.library[999]);
    expect(core.asked.slice(0, 4)).toEqual([240, 'list_folders', 'list_tags', 'all']);

    // Later loads take the whole list at once.
    core.asked = [];
    core.full = null;
    await reload_library();
    expect(core.asked.slice(0, 3)).toEqual(['all', 'list_folders', 'list_tags']);
    expect(win.partial).toBe(false);
  });

  test('a small library comes whole with the first part', async () => {
    core.library = Array.from({ length: 12 }, (_, i) => shot(i));
    await reload_library();
    expect(core.asked.filter((a) => a === 'all' || typeof a === 'number')).toEqual([240]);
    expect(win.partial).toBe(false);
    expect(win.counts.all).toBe(12);
  });

  test('when the rest cannot be read, the error shows and the counts stay away', async () => {
    core.library = Array.from({ length: 300 }, (_, i) => shot(i));
    core.fail_full = true;
    await reload_library();
    expect(toasts.current?.kind).toBe('error');
    expect(win.shots).toHaveLength(240);
    expect(win.partial).toBe(true);
    expect(win.summary).toBeNull();
    // The next load that succeeds makes it whole.
    core.fail_full = false;
    await reload_library();
    expect(win.partial).toBe(false);
    expect(win.counts.all).toBe(300);
  });

  test('a copy the window made joins its lists as a full reading of the library would place it', async () => {
    core.library = Array.from({ length: 500 }, (_, i) => ({ ...shot(i), app: i % 3 ? 'Firefox' : 'Telegram', bytes: i % 7 }));
    await reload_library();
    const full = () => L.view_list(win.shots, {
      view: win.view, filter: win.filter, tab: win.tab, sort: win.sort, time: L.clock(), app_label, compare_text,
    }).map((s) => s.id);
    for (const [i, sort] of ['new', 'size', 'app', 'old'].entries()) {
      win.view = 'all';
      win.sort = sort;
      void win.list;
      take_new_shot({ ...shot(1000 + i), id: `c${i}`.padEnd(16, '0'), ts: core.library[40].ts, bytes: 3, source: 'edit' });
      expect(win.base_list.map((s) => s.id)).toEqual(full());
      expect(win.list.map((s) => s.id)).toEqual(full());
    }
    win.sort = 'new';
  });

  test('the side bar follows shot events: folders and tags a shot gains are counted at once, other changes asked for', async () => {
    core.library = Array.from({ length: 20 }, (_, i) => shot(i));
    await reload_library();
    vi.useFakeTimers();
    try {
      core.asked = [];
      const filed = { ...shot(100), id: 'n'.padEnd(16, '0'), ts: Date.now(), folders: [1], tags: ['web'] };
      take_shot_events([{ kind: 'added', shot: filed }]);
      expect(win.folders.map((f) => [f.name, f.count])).toEqual([['Робота', 1]]);
      expect(win.tags).toEqual([{ name: 'web', count: 1 }]);
      const names_asked = () => core.asked.filter((a) => a === 'list_folders' || a === 'list_tags');
      await vi.advanceTimersByTimeAsync(1000);
      expect(names_asked()).toEqual([]);
      // Out of the folder: only the core knows whether the tag is still carried.
      core.folders = [{ id: 1, name: 'Робота', color: '#000', count: 0 }];
      core.tags = [{ name: 'web', count: 1 }];
      for (const t of [[], ['web'], []]) take_shot_events([{ kind: 'updated', shot: { ...filed, folders: [], tags: t } }]);
      await vi.advanceTimersByTimeAsync(1000);
      expect(names_asked()).toEqual(['list_folders', 'list_tags']);
      expect(win.folders[0].count).toBe(0);
    } finally {
      vi.useRealTimers();
      core.folders = [{ id: 1, name: 'Робота', color: '#000', count: 0 }];
      core.tags = [];
    }
  });

  test('the viewer turning to a shot the list leaves out shows the list of every shot', async () => {
    core.library = Array.from({ length: 20 }, (_, i) => ({ ...shot(i), folders: i < 2 ? [1] : [] }));
    await reload_library();
    win.view = 'today';
    toggle_filter('folder', 1);
    const outside = core.library[5].id;
    win.viewer = { id: core.library[0].id, region: false, text: false, blur: true };
    viewer_to(core.library[1].id);
    expect([win.view, win.filter?.key]).toEqual(['today', 1]);
    viewer_to(outside);
    expect([win.viewer.id, win.view, win.filter, win.sel.selected]).toEqual([outside, 'all', null, outside]);
    expect(win.list.some((s) => s.id === outside)).toBe(true);
    // A save that ends after the viewer closed opens nothing.
    win.viewer = null;
    viewer_to(core.library[1].id);
    expect(win.viewer).toBeNull();
  });
});
