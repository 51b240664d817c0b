// Probe for scripts/test-answers.sh: large answers reach the page whole, through
// the web-process extension or, without it, through the page scheme; an answer
// given after WebKit's idle time. The test prepends `const PROBE = {mode, idle}`
// (mode "channel" or "loader").
(async () => {
  const b = await page_bridge();
  if (window.__mirelanta.label !== 'main') return;  // the quick window runs its own copy
  const fetchOnce = (url) => fetch(url).then((f) => (f.ok ? 'ok' : 'refused'), () => 'refused');
  // Every element, not a sample: a cut or a shifted text shows.
  const intact = (list, n) => Array.isArray(list) && list.length === n &&
    list.every((v, i) => v === 'Міреланта ' + i);

  const items = 200000;  // about 4 MB
  const big = await b.call_backend('test_large_answer', { items });
  await log(`big ${intact(big, items)}`);

  // From a worker thread of the core, and several at once.
  const echo = await b.call_backend('test_async_echo', { value: big.slice(0, 30000) });
  await log(`echo ${intact(echo, 30000)}`);
  const many = await Promise.all([items, items + 1, items + 2].map(
    (n) => b.call_backend('test_large_answer', { items: n })));
  await log(`many ${many.every((list, k) => intact(list, items + k))}`);

  // How the reply came, and what the page scheme holds for it.
  const reply = await raw_reply('test_large_answer', { items });
  const url = 'mirelanta://app/.answer/' + reply.slice(1);
  const first = await fetchOnce(url);
  const again = await fetchOnce(url);
  const madeUp = await fetchOnce('mirelanta://app/.answer/00000000-0000-4000-8000-000000000000');
  await log(`kind=${reply[0]} first=${first} again=${again} made-up=${madeUp}`);

  // A text the page cannot read is refused, on either way, and nothing hangs.
  try {
    await b.call_backend('test_large_answer', { items, broken: true });
    await log('broken resolved');
  } catch (e) {
    await log('broken ' + e);
  }
  const after = await b.call_backend('test_large_answer', { items: 20000 });
  await log(`after ${intact(after, 20000)}`);

  if (PROBE.idle) {
    // WebKit lets its context for messages go after ten idle seconds and makes
    // a new one for the next. An answer that comes after that (a slow command,
    // a file chooser left open), then ten more idle seconds: the sequence that
    // crashed the program when the context was let go again. No message in
    // between, not even a log line.
    const held = await b.call_backend('test_wait_flag', { name: 'never', timeout_ms: 11000 });
    const echoed = await b.call_backend('test_async_echo', { value: 'Міреланта' });
    await sleep(12000);
    const later = await b.call_backend('test_async_echo', { value: 'Міреланта' });
    await log(`idle ${held} ${echoed} ${later}`);
  }
  await log('done');
  await b.call_backend('quit_app');
})().catch((e) => probe_error(e, true));
