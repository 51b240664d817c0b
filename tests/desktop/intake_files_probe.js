// Probe for scripts/test-browser.sh: what the page sees of the browser inbox and
// the folder import. The test prepends `const PROBE = {...}`.
(async () => {
  const b = await page_bridge();
  if (window.__mirelanta.label !== 'main') return;  // the quick window runs its own copy
  const added = [];
  const progress = [];
  let done = null;
  await b.on_backend_event('shot-added', (e) => added.push(e.payload));
  await b.on_backend_event('import-progress', (e) => progress.push(e.payload));
  await b.on_backend_event('import-done', (e) => { done = e.payload; });

  // The import at start (first run done, nothing imported yet).
  const imported = async () => (await b.call_backend('list_shots')).filter((s) => s.source === 'import');
  if (!(await until_logged('startup import', async () => (await imported()).length > 0))) return;
  const first = (await imported())[0];
  await log(`startup-import app=${first.app} name=${first.path.split('/').pop()}`);
  await until_logged('imported_once', async () => (await b.call_backend('get_settings')).imported_once);
  await log('imported-once ' + (await b.call_backend('get_settings')).imported_once);
  await log('places ' + JSON.stringify((await b.call_backend('import_places')).map((p) => [p.label, p.all_images])));

  // A shot from the browser: the test sends it through the helper now.
  added.length = 0;
  await log('ready-for-browser');
  if (!(await until_logged('browser shot', () => added.some((s) => s.source === 'browser')))) return;
  const shot = added.find((s) => s.source === 'browser');
  await log(`browser-shot app=${shot.app} title=${shot.title} path=${shot.path}`);

  // A folder the user chose: one picture, one broken file.
  const preview = await b.call_backend('folder_preview', { path: PROBE.folder });
  await log(`preview count=${preview.count} label=${preview.label}`);
  added.length = 0;
  done = null;
  await b.call_backend('scan_existing', { places: [{ path: PROBE.folder, label: 'Тека', all_images: true }] });
  if (!(await until_logged('import-done', () => done !== null))) return;
  await log('import-done ' + JSON.stringify(done) + ' progress ' + JSON.stringify(progress.at(-1)) +
    ' added ' + added.map((s) => `${s.source}:${s.app}`).join(','));
  await log('quitting');
  await b.call_backend('quit_app');
})().catch((e) => probe_error(e));
