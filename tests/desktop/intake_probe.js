// Probe for the intake end-to-end test (scripts/test-intake.sh). Runs in both
// windows. The main window logs every "shot-added" and "capture-error" and acts
// on marker pictures by their size (41 pixels high: the tooltip's and the
// hotkey recorder's steps); the quick window logs "quick-open" and, when it opens over the
// paste-target window, pastes the first shot.
(async () => {
  const b = await page_bridge();
  const label = window.__mirelanta.label;
  const log = log_window;  // every line starts with the window's label
  const attempt = async (what, fn) => {
    try {
      await log(`${what} ${JSON.stringify(await fn())}`);
    } catch (e) {
      await log(`${what} error ${e}`);
    }
  };

  if (label === 'quick') {
    await b.on_backend_event('quick-open', async (e) => {
      await log(`quick-open ${e.payload.app}`);
      if (e.payload.app !== PROBE.paste_app) return;
      await attempt('target', () => b.call_backend('quick_target'));
      const shots = await b.call_backend('list_shots');
      const first = shots.find((s) => s.width === 64 && s.height === 48);
      await attempt('paste-many-none', () => b.call_backend('quick_paste_many', { ids: [], textOnly: false }));
      await attempt('paste', () => b.call_backend('quick_paste', { id: first.id, textOnly: false }));
    });
    await log('ready');
    return;
  }

  // The hotkey recorder listening in the settings view; `line` once the
  // listening has reached the core (commands are answered in their order).
  const pressing = () => $('.settings .pressing') !== null;
  const record = async (line) => {
    await open_settings_tab('hotkeys');
    if (!(await until(() => $('.settings [data-record-hotkey]')))) throw new Error('no recorder');
    click($('.settings [data-record-hotkey]'));
    if (!(await until(pressing))) throw new Error('the recorder does not listen');
    await b.call_backend('quick_status');
    await log(line);
  };
  const recorder = {
    // A rule files the next clipboard shot into a new folder, with a new tag.
    74: async () => {
      const folder = await b.call_backend('create_folder', { name: 'Work', color: '' });
      await b.call_backend('save_rules', { rules: [{ id: 'r1', when: 'source', value: 'clipboard', folder: folder.id, tag: 'webtag' }] });
      await b.call_backend('test_emit', { event: 'library-changed', payload: null, delay_ms: 0 });
      if (!(await until(() => $('.nav [data-folder="Work"]')))) throw new Error('no folder Work in the side bar');
      await log('rule set');
    },
    // A tooltip in the settings: the back button's middle for the pointer.
    71: async () => {
      click($('.nav [data-view="settings"]'));
      if (!(await until(() => $('.settings .back')))) throw new Error('no settings view');
      const r = $('.settings .back').getBoundingClientRect();
      await log(`tooltip at ${Math.round(r.left + r.width / 2)} ${Math.round(r.top + r.height / 2)}`);
    },
    // The view changes under the still pointer (as on a notice's button).
    72: async () => {
      await b.call_backend('test_emit', { event: 'open-view', payload: 'all', delay_ms: 0 });
      await log(`left the settings ${await until(() => !$('.settings'))}`);
    },
    // The title bar's language button: its middle for the pointer, then the
    // menu the script's click opens.
    73: async () => {
      if (!(await until(() => $('.tools .lang')))) throw new Error('no language button');
      const r = $('.tools .lang').getBoundingClientRect();
      await log(`lang at ${Math.round(r.left + r.width / 2)} ${Math.round(r.top + r.height / 2)}`);
      await log(`lang menu open ${await until(() => $('.lang-menu'))}`);
      await log(`lang menu closed ${await until(() => !$('.lang-menu'))}`);
    },
    // The current hotkey pressed by the script is recorded.
    67: async () => {
      await record('recording current');
      const done = await until(() => !pressing());
      const toast = document.querySelector('.toast')?.textContent ?? '';
      await log(`recorded ${done} toast names it ${toast.includes('Ctrl+Alt+V')}`);
    },
    // Esc pressed by the script cancels.
    68: async () => {
      await record('recording cancel');
      await log(`cancelled ${await until(() => !pressing())}`);
    },
    // The page loaded anew while it listens.
    69: async () => {
      await record('recording reload');
      sessionStorage.setItem('mirelanta-probe-reload', '1');
      location.reload();
    },
    // The window hidden while it listens: a hidden page runs no timers, so the
    // end is looked at in the visibility event itself, after the page's own
    // handler and the work it queued.
    70: async () => {
      await record('recording hide');
      document.addEventListener('visibilitychange', async () => {
        await null;
        await log(`hidden ${document.visibilityState} recording ${pressing()}`);
      }, { once: true });
      await b.call_backend('hide_to_tray', { remember: false });
    },
  };
  if (sessionStorage.getItem('mirelanta-probe-reload')) {
    sessionStorage.removeItem('mirelanta-probe-reload');
    await until(() => document.documentElement.dataset.ready === 'true');
    await log(`reloaded recording ${pressing()}`);
  }

  await b.on_backend_event('capture-error', (e) => log(`capture-error ${e.payload}`));
  await b.on_backend_event('shot-added', async (e) => {
    const s = e.payload;
    await log(`shot ${s.width}x${s.height} ${s.source} ${s.app} ${s.path}`);
    if (s.width === 64 && s.height === 48) await attempt('copy-small', () => b.call_backend('copy_shot', { id: s.id }));
    if (s.width === 1920) await attempt('copy-big', () => b.call_backend('copy_shot', { id: s.id }));
    if (s.width === 66) await attempt('copy-text', () => b.call_backend('test_copy_text', { text: PROBE.text }));
    if (s.height === 41) await recorder[s.width]?.().catch((e) => log(`probe-error ${e}`));
    // The shot the rule filed: the side bar shows the folder's count and the
    // tag as the core counts them, without the list read again.
    if (s.width === 74 && s.height === 45) {
      const count = (sel) => Number((document.querySelector(`.nav ${sel} .count`)?.textContent ?? '').trim() || 0);
      const side_bar = async () => {
        const work = (await b.call_backend('list_folders')).find((f) => f.name === 'Work');
        const tag = (await b.call_backend('list_tags')).find((x) => x.name === 'webtag');
        return { work: work?.count, tag: tag?.count, shown_work: count('[data-folder="Work"]'), shown_tag: count('[data-tag="webtag"]') };
      };
      const same = await until(async () => {
        const n = await side_bar();
        return n.work === 1 && n.tag === 1 && n.shown_work === 1 && n.shown_tag === 1;
      });
      await log(`filed ${same} ${JSON.stringify(await side_bar())}`);
    }
  });
  await attempt('status', () => b.call_backend('quick_status'));
  await attempt('copy-unknown', () => b.call_backend('copy_shot', { id: 'ffffffffffffffff' }));
  await log('ready');
})();
