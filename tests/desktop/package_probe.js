// Probe for scripts/test-package.sh: the installed program shows its page,
// answers a large request through the installed web extension and shows a
// notice; it quits when the script has seen what it needs in the logs.
(async () => {
  const b = await page_bridge();
  if (window.__mirelanta.label !== 'main') return;  // the quick window runs its own copy
  const drawn = await until(() => document.documentElement.dataset.ready === 'true' &&
    text($('header.bar .title')) !== '');
  const shown = (await b.call_backend('test_window', { label: 'main' })).visible;
  await log(`page drawn=${drawn} visible=${shown} title=${text($('header.bar .title'))}`);

  // Kind 3: the reply came through the extension's sealed memory file.
  const items = 100000;
  const reply = await raw_reply('test_large_answer', { items });
  const big = await b.call_backend('test_large_answer', { items });
  const whole = Array.isArray(big) && big.length === items && big.every((v, i) => v === 'Міреланта ' + i);
  await log(`answer kind=${reply[0]} whole=${whole}`);

  // A notice, while the window is out of view.
  await b.call_backend('hide_to_tray', { remember: false });
  await log('notice ' + await b.call_backend('system_notice', { title: 'Mirelanta', body: 'b', button: '', view: 'expiring' }));

  await flag('checked');
  await log('done');
  await b.call_backend('quit_app');
})().catch((e) => probe_error(e, true));
