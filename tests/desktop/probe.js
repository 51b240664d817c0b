// Probe for the end-to-end test of the desktop program. The test prepends
// `const PROBE = {...}` (mode and paths) and has the program inject the whole
// as a user script; the page exposes its bridge to it in test runs only.
(async () => {
  const b = await page_bridge();
  if (window.__mirelanta.label !== 'main') return;  // the quick window runs its own copy
  const visible = async () => (await b.call_backend('test_window', { label: 'main' })).visible;
  const ready = () => document.documentElement.dataset.ready === 'true';
  await until_logged('ready', ready);
  await log(`loaded-at ${Date.now()} ${document.title} ${location.href} [ready]`);

  if (PROBE.mode === 'cold') {
    await b.call_backend('quit_app');
    return;
  }

  // Commands through the real bridge.
  const settings = await b.call_backend('get_settings');
  await log(`settings keys=${Object.keys(settings).length} first=${Object.keys(settings)[0]} first_run_done=${settings.first_run_done} tray_hint=${settings.tray_hint}`);
  try { await b.call_backend('Get_settings'); await log('notfound none'); } catch (e) { await log('notfound ' + e); }
  try { await b.call_backend('hide_to_tray', { remember: 'yes' }); await log('badargs none'); } catch (e) { await log('badargs ' + e); }
  await log('version ' + (await b.app_version()));
  const echoes = await Promise.all([1, 2, 3].map((n) => b.call_backend('test_async_echo', { value: { n } })));
  await log('async ' + JSON.stringify(echoes));

  // Large answers arrive whole, from a worker too; through the web-process
  // extension nothing waits in the page scheme (scripts/test-answers.sh tests both ways).
  const big = await b.call_backend('test_large_answer', { items: 30000 });
  const bigOk = big.length === 30000 && big[29999] === 'Міреланта 29999';
  const echo = await b.call_backend('test_async_echo', { value: big });
  const echoOk = echo.length === 30000 && echo[7] === 'Міреланта 7';
  const reply = await raw_reply('test_large_answer', { items: 30000 });
  const fetchOnce = (url) => fetch(url).then((f) => (f.ok ? 'ok' : 'refused'), () => 'refused');
  const answerUrl = 'mirelanta://app/.answer/' + reply.slice(1);
  const first = await fetchOnce(answerUrl);
  const again = await fetchOnce(answerUrl);
  const madeUp = await fetchOnce('mirelanta://app/.answer/00000000-0000-4000-8000-000000000000');
  await log(`large ${bigOk} echo=${echoOk} kind=${reply[0]} first=${first} again=${again} made-up=${madeUp}`);

  // An event sent from a background thread of the core.
  let got = null;
  const stop = await b.on_backend_event('probe-event', (e) => { got = e; });
  await b.call_backend('test_emit', { event: 'probe-event', payload: { n: 42, text: 'Міреланта' }, delay_ms: 100 });
  if (await until_logged('event', () => got !== null)) await log('event ' + got.event + ' ' + JSON.stringify(got.payload));
  stop();

  // Pictures through the local-file scheme: the thumbnail loads, nothing else does.
  const load = (src, show) => new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(`${img.naturalWidth}x${img.naturalHeight}`);
    img.onerror = () => resolve('refused');
    img.src = src;
    if (show) { img.width = 96; img.height = 96; img.id = 'probe-thumb'; document.body.append(img); }
  });
  await log('thumb ' + (await load(b.thumb_url({ thumb: PROBE.thumb }), true)));
  const refused = [];
  for (const [name, src] of [
    ['outside', b.file_url(PROBE.outside)],
    ['subfolder', b.file_url(PROBE.subfolder)],
    ['link-out', b.file_url(PROBE.link_out)],
    ['dotdot', b.file_url(PROBE.thumbs_dir) + '/../../secret.png'],
    ['encoded-dotdot', b.file_url(PROBE.thumbs_dir) + '/%2E%2E/%2E%2E/secret.png'],
    ['encoded-slash', b.file_url(PROBE.thumbs_dir) + '/..%2F..%2Fsecret.png'],
    ['sibling', b.file_url(PROBE.sibling)],
    ['file-scheme', 'file://' + PROBE.outside],
  ]) refused.push(`${name}=${await load(src, false)}`);
  await log('refused ' + refused.join(' '));

  // Navigation away from the program's own page is refused.
  location.href = 'file://' + PROBE.outside;
  await sleep(300);
  await log('still ' + location.href);

  // Started hidden: the test's second start brings the window forward.
  await log('hidden-start visible=' + (await visible()));
  if (!(await until_logged('shown', visible))) return;
  await log('shown');
  await flag('looked');  // the test looks at the shown window meanwhile

  // First close: the page is asked and the window stays.
  let hint = false;
  const stopHint = await b.on_backend_event('close-hint', () => { hint = true; });
  await b.window_close();
  await until_logged('close-hint', () => hint);
  await sleep(200);
  await log(`close-hint=${hint} visible=${await visible()}`);
  stopHint();
  await b.call_backend('hide_to_tray', { remember: true });
  await log('hidden-to-tray visible=' + (await visible()));

  // Shown again by another second start; now a close hides at once.
  if (!(await until_logged('shown-again', visible))) return;
  await log('shown-again');
  await b.window_close();
  if (await until_logged('closed', async () => !(await visible()))) await log('closed-hidden');
  await log('quitting');
  await b.call_backend('quit_app');
})().catch((e) => probe_error(e));
