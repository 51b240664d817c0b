// Probe for scripts/test-close-without-tray.sh: on a desktop without a tray,
// every close of the main window asks. Twice the user hides the window and the
// script starts the program again to bring it back; the third time the user
// quits from the dialog.
(async () => {
  const b = await page_bridge();
  if (window.__mirelanta.label !== 'main') return;  // the quick window runs its own copy
  const visible = async () => (await b.call_backend('test_window', { label: 'main' })).visible;
  await until(() => document.documentElement.dataset.ready === 'true');
  for (let round = 1; round <= 3; round++) {
    if (!(await until(visible))) return log(`round ${round} fail: not shown again`);
    $('header.bar .wb.close').click();
    const asked = await until(() => $('.dialog[role=dialog]'));
    const dialog = $('.dialog[role=dialog]');
    await log(`round ${round} asked=${asked} visible=${await visible()}`);
    await log(`round ${round} title=${text($('h2', dialog))}`);
    await log(`round ${round} text=${text($('p', dialog))}`);
    if (round < 3) {
      $('.buttons .btn.accent', dialog).click();
      const hidden = await until(async () => !(await visible()));
      await log(`round ${round} hidden=${hidden}`);
    } else {
      await log('quitting');
      $('.buttons .btn.danger', dialog).click();
    }
  }
})().catch((e) => probe_error(e, true));
