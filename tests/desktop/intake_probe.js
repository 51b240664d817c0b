// Probe for the intake end-to-end test (scripts/test-intake.sh). Runs in both
// windows. The main window logs every "shot-added" and "capture-error" and acts
// on marker pictures by their size; the quick window logs "quick-open" and,
// when it opens over the paste-target window, pastes the first shot.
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

  await b.on_backend_event('capture-error', (e) => log(`capture-error ${e.payload}`));
  await b.on_backend_event('shot-added', async (e) => {
    const s = e.payload;
    await log(`shot ${s.width}x${s.height} ${s.source} ${s.app} ${s.path}`);
    if (s.width === 64 && s.height === 48) await attempt('copy-small', () => b.call_backend('copy_shot', { id: s.id }));
    if (s.width === 1920) await attempt('copy-big', () => b.call_backend('copy_shot', { id: s.id }));
    if (s.width === 66) await attempt('copy-text', () => b.call_backend('test_copy_text', { text: PROBE.text }));
  });
  await attempt('status', () => b.call_backend('quick_status'));
  await attempt('copy-unknown', () => b.call_backend('copy_shot', { id: 'ffffffffffffffff' }));
  await log('ready');
})();
