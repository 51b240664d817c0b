// Page-side half of bench/desktop_bench.sh, injected by the program only in
// probe runs. The script prepends `const PROBE = {mode, runs, shots, hold_ms}`. Writes
// one line per figure through the test-only `test_probe` command.
(async () => {
  const b = await page_bridge();
  if (window.__mirelanta.label !== 'main') return;  // the quick window runs its own copy
  const ready = () => document.documentElement.dataset.ready === 'true';
  for (let i = 0; i < 4800 && !ready(); i++) await sleep(25);
  await log(`loaded-at ${Date.now()} [${ready() ? 'ready' : 'not ready'}]`);
  if (PROBE.mode !== 'list') {
    await b.call_backend('quit_app');
    return;
  }

  // The web process's memory is read while the page holds the library it
  // loaded at start.
  await log('holding');
  await sleep(PROBE.hold_ms);

  // The bridge's own channel, to take the reply before any parsing (raw_reply):
  // "1" + JSON, "3" + a token when the web-process extension has already parsed
  // the answer into the page, "2" + a token to fetch a large answer with.
  const ms = (t) => (performance.now() - t).toFixed(1);

  let t = performance.now();
  await b.call_backend('library_dir');
  await log(`ping ${ms(t)}`);

  // The page's own reload (on "library-changed") until the first page of cards
  // is drawn with the changed shot: the newest one is renamed first, and the
  // frames are watched until its card shows the new title. The bench's shots
  // were all taken yesterday: the view of all shots shows them.
  document.querySelector('[data-view="all"]')?.click();
  for (let i = 0; i < 400 && !document.querySelector('.card'); i++) await raf();
  for (let i = 0; i < PROBE.runs; i++) {
    const card = document.querySelector('.card');
    if (!card) {
      await log('bad-answer no cards');
      break;
    }
    const id = card.dataset.id;
    const title = `probe ${i}`;
    await b.call_backend('rename_shot', { id, title });
    t = performance.now();
    await b.call_backend('test_emit', { event: 'library-changed', payload: null, delay_ms: 0 });
    let shown = false;
    while (!shown && performance.now() - t < 120000) {
      await raf();
      shown = document.querySelector(`.card[data-id="${CSS.escape(id)}"] .title`)?.textContent === title;
    }
    await log(shown ? `reload ${i} first-page ${ms(t)}` : 'bad-answer the reload never showed');
    if (!shown) break;
  }

  // The call alone: until the page holds the parsed array, and the next frame.
  let list = null;
  for (let i = 0; i < PROBE.runs; i++) {
    list = null;
    t = performance.now();
    list = await b.call_backend('list_shots');
    const whole = ms(t);
    await raf();
    const drawn = ms(t);
    if (!Array.isArray(list) || list.length !== PROBE.shots) {
      await log(`bad-answer ${Array.isArray(list) ? list.length : typeof list}`);
      break;
    }
    await log(`run ${i} whole ${whole} frame ${drawn}`);
  }
  list = null;

  // The same call split: the reply's arrival (through the extension the value is
  // in the page by then), the text fetched from the page scheme and the parse
  // (the loader's way only).
  for (let i = 0; i < PROBE.runs; i++) {
    t = performance.now();
    const reply = await raw_reply('list_shots');
    const arrive = ms(t);
    let fetched = '0', parse = '0';
    if (reply[0] === '2') {
      t = performance.now();
      const f = await fetch('mirelanta://app/.answer/' + reply.slice(1));
      const text = await f.text();
      fetched = ms(t);
      t = performance.now();
      JSON.parse(text);
      parse = ms(t);
    }
    await log(`split ${i} kind ${reply[0]} reply ${arrive} fetch ${fetched} parse ${parse}`);
  }
  await log('done');
  await b.call_backend('quit_app');
})().catch((e) => probe_error(e, true));
