// Probe for scripts/test-planted-files.sh: a shot whose file and thumbnail
// the test replaces with FIFOs. Every command that reads them must answer at
// once with an error, and the window must go on answering (get_settings runs
// on the main thread). Saving the settings and the rules, whose temporary
// names the test takes with a FIFO and a link, must succeed at once. The test
// prepends `const PROBE = {...}`.
(async () => {
  const b = await page_bridge();
  if (window.__mirelanta.label !== 'main') return;  // the quick window runs its own copy
  const attempt = async (what, fn) => {
    try {
      await log(`${what} ok ${JSON.stringify(await fn())}`);
    } catch (e) {
      await log(`${what} error ${e}`);
    }
    await log(`${what} responsive ${(await b.call_backend('get_settings')).first_run_done}`);
  };
  const load = (src) => new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve('loaded');
    img.onerror = () => resolve('refused');
    img.src = src;
  });

  let shot = null;
  const updated = [];
  await b.on_backend_event('shot-added', (e) => {
    if (!shot) shot = e.payload;
    log(`shot-added ${e.payload.source} ${e.payload.width}x${e.payload.height}`);
  });
  await b.on_backend_event('shot-updated', (e) => updated.push(e.payload));
  await log('ready');
  if (!(await until(() => shot !== null))) return log('timeout first shot');
  await log(`shot ${shot.id} ${shot.path} ${shot.thumb}`);

  // The test swaps the files for FIFOs, then leaves a marker picture.
  const planted = () => load(b.file_url(`${PROBE.thumbs}/signal-planted.png`) + '?' + Math.random());
  if (!(await until(async () => (await planted()) === 'loaded'))) return log('timeout planted');

  await attempt('copy', () => b.call_backend('copy_shot', { id: shot.id }));
  await attempt('ocr-region', () => b.call_backend('ocr_region', { id: shot.id, x: 0, y: 0, w: 1, h: 1 }));
  await attempt('blur', () => b.call_backend('blur_region', { id: shot.id, areas: [{ x: 0, y: 0, w: 0.5, h: 0.5 }] }));
  await log('thumbnail ' + (await load(b.thumb_url(shot))));
  await attempt('full-image', () => b.call_backend('full_image', { id: shot.id }));
  await log('full-image-file ' + (await load(b.file_url(shot.path))));
  await attempt('recognize', async () => (await b.call_backend('recognize_shots', { ids: [shot.id] })).length);
  const failed = () => updated.find((s) => s.id === shot.id && s.ocr === 2);
  if (!(await until(() => failed() !== undefined))) return log('timeout recognition');
  await log(`recognized ocr=${failed().ocr} error=${failed().ocr_error ?? ''}`);
  await attempt('save-settings', async () => {
    const settings = await b.call_backend('get_settings');
    await b.call_backend('set_settings', { settings: { ...settings, keep_days: 7 } });
    return (await b.call_backend('get_settings')).keep_days;
  });
  await attempt('save-rules', async () => (await b.call_backend('save_rules', { rules: [] })).length);
  await attempt('list', async () => (await b.call_backend('list_shots')).length);
  await log('files-done');
})().catch((e) => probe_error(e));
