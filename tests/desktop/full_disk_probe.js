// Probe for scripts/test-full-disk.sh: an import into a library whose disk is
// full and the settings' export of every text onto it, then both again once
// space returns. The script answers through the folder PROBE.signal: it puts a
// picture there when the disk is full and a second one when space is back. The
// test prepends `const PROBE = {...}`.
(async () => {
  const b = await page_bridge();
  if (window.__mirelanta.label !== 'main') return;  // the quick window runs its own copy
  let done = null;
  await b.on_backend_event('import-done', (e) => { done = e.payload; });
  const signalled = (n) => until(async () => (await b.call_backend('folder_preview', { path: PROBE.signal })).count >= n);
  const place = [{ path: PROBE.pictures, label: 'Теки', all_images: true }];
  const import_once = async (name) => {
    done = null;
    const before = text($('.toast .text'));
    await b.call_backend('scan_existing', { places: place });
    if (!(await until(() => done !== null))) throw new Error('no import-done ' + name);
    await log(`${name} import-done ${JSON.stringify(done)}`);
    // The page's own word on it: the toast of the import's end.
    await until(() => !['', before].includes(text($('.toast .text'))));
    await log(`${name} toast ${$('.toast')?.classList.contains('error') ? 'error' : 'plain'} ${text($('.toast .text'))}`);
    const all = await b.call_backend('list_shots');
    const shots = all.filter((s) => s.source === 'import');
    await log(`${name} shots ${shots.length} ids ${all.map((s) => s.id).sort().join(',')}`);
  };
  // The settings' button that writes every text file, and the page's toast of it.
  const export_once = async (name) => {
    await open_settings_tab('ocr');
    if (!(await until(() => $('[data-export-texts]:not(:disabled)')))) throw new Error('no export button');
    click($('[data-export-texts]'));
    const toast = () => text($('.toast .text'));
    if (!(await until(() => toast().startsWith(PROBE.exported)))) throw new Error('no export toast ' + name);
    await log(`${name} export toast ${$('.toast')?.classList.contains('error') ? 'error' : 'plain'} ${toast()}`);
  };

  // The page listens to the import's events once it is ready.
  if (!(await until(() => document.documentElement.dataset.ready === 'true'))) throw new Error('the page never got ready');
  await log('ready');
  if (!(await signalled(1))) throw new Error('the disk was not filled');
  await import_once('full');
  await log('full-done');
  await flag('imported');  // the script has looked at the import's result
  await export_once('full');
  await log('full-exported');
  if (!(await signalled(2))) throw new Error('space did not return');
  await import_once('space');
  await export_once('space');
  await log('quitting');
  await b.call_backend('quit_app');
})().catch((e) => probe_error(e, true));
