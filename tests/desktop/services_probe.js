// Page half of the desktop-services test (scripts/test-desktop-services.sh):
// the page relabels the tray, asks for notices through the real bridge and
// writes every event it receives; the test script plays the desktop (tray
// host, notification service) and answers through flag files.
(async () => {
  const b = await page_bridge();
  if (window.__mirelanta.label !== 'main') return;  // the quick window runs its own copy
  if (b.is_quick_window) return;
  const visible = async () => (await b.call_backend('test_window', { label: 'main' })).visible;
  const attempt = async (name, args) => {
    try { return 'ok ' + JSON.stringify(await b.call_backend(name, args)); } catch (e) { return 'error ' + e; }
  };

  // Every event the core sends, one line each.
  await b.on_backend_event('settings-changed', async (e) => {
    await log(`event settings-changed capture=${e.payload.capture} keys=${Object.keys(e.payload).length}`);
  });
  await b.on_backend_event('open-view', async (e) => {
    await log(`event open-view ${JSON.stringify(e.payload)} visible=${await visible()}`);
  });
  await log('ready visible=' + (await visible()));

  // The tray is relabelled in the page's language; a blank text keeps its item.
  // The page relabels it itself while it starts: these texts come after.
  await until(() => document.documentElement.dataset.ready === 'true');
  await flag('labels-checked');
  const texts = { open: 'Open Mirelanta', quick: 'Quick paste', pause: 'Pause capture',
                  report: 'Report a problem', quit: '  \t', tooltip: 'Mirelanta' };
  await log('tray-texts-partial ' + await attempt('set_tray_texts', { texts: { ...texts, tooltip: undefined } }));
  await log('tray-texts ' + await attempt('set_tray_texts', { texts }));

  // A notice while the main window is hidden, with a button; the test clicks it.
  await log('notice1 ' + await attempt('system_notice',
    { title: 'Термін спливає', body: '3 знімки', button: 'Переглянути', view: 'expiring' }));
  await flag('notice1-activated');
  // The window is in view now: no notice.
  await log('notice-visible ' + await attempt('system_notice',
    { title: 't', body: 'b', button: 'x', view: 'expiring' }));
  await b.call_backend('hide_to_tray', { remember: false });
  await log('hidden visible=' + (await visible()));

  // A service that takes no actions, then none at all.
  await flag('no-actions');
  await log('notice2 ' + await attempt('system_notice',
    { title: 'Прибирання', body: '5 знімків', button: 'Відкрити', view: 'cleanup' }));
  await flag('no-service');
  await log('notice3 ' + await attempt('system_notice',
    { title: 'Прибирання', body: '5 знімків', button: '', view: 'cleanup' }));

  // With a tray host, the first close asks with the tray's text; once the user
  // has read it, a close hides at once.
  const dialog = () => $('.dialog[role=dialog]');
  await b.call_backend('test_show_window', { label: 'main' });
  await until(visible);
  $('header.bar .wb.close').click();
  await until(dialog);
  await log(`close1 asked=${!!dialog()} title=${text($('h2', dialog()))}`);
  $('.buttons .btn.accent', dialog()).click();
  await log(`close1 hidden=${await until(async () => !(await visible()))}`);
  await b.call_backend('test_show_window', { label: 'main' });
  await until(visible);
  $('header.bar .wb.close').click();
  await log(`close2 hidden=${await until(async () => !(await visible()))} asked=${!!dialog()}`);
  await log('done');
})().catch((e) => probe_error(e));
