// Page-side half of bench/load_bench.sh, injected by the program only in probe
// runs, in both windows. The script prepends `const PROBE = {parts, place,
// runs}`. One line per figure, the window's label first. In this order:
//  - main, part "blur": a 480 x 320 area of the 3840 x 2160 shot blurred and
//    saved, from Enter to the copy shown in the viewer with its own picture;
//  - quick, part "quick": the time at which the panel is drawn with the
//    newest shot first after each quick-open (the script presses the hotkey
//    and takes the time before);
//  - main, part "import": the page's round trip of a small command that takes
//    the library lock (library_dir), one after another with 50 ms between,
//    and the frames, first while idle (the baseline), then while the folder
//    PROBE.place is imported and the recognition queue is kept busy, until
//    the window has taken in the import's end.
(async () => {
  const b = await page_bridge();
  const label = window.__mirelanta.label;
  const ready = () => document.documentElement.dataset.ready === 'true';
  for (let i = 0; i < 4800 && !ready(); i++) await sleep(25);
  const say = (line) => log_window(line);
  const now = () => performance.now();
  const wait_flag = (name) => b.call_backend('test_wait_flag', { name, timeout_ms: 600000 });
  const sorted = (xs) => xs.slice().sort((x, y) => x - y);
  const at = (s, q) => (s.length ? s[Math.min(s.length - 1, Math.floor(q * s.length))] : 0);
  const ms = (x) => x.toFixed(1);

  // The answers of the commands the page sends, as they come back: the probe
  // learns the blurred copy's id and the command's time without touching the page.
  const answers = [];
  const native = window.__mirelanta;
  const invoke = native.invoke.bind(native);
  native.invoke = (name, args) => {
    const t0 = now();
    const p = invoke(name, args);
    p.then((v) => answers.push({ name, ms: now() - t0, value: v }), () => {});
    return p;
  };

  if (label === 'quick') {
    // The newest shot, which the panel must show first: the list's first at
    // start, then each newer one that arrives (blurred copies, the clipboard's).
    const head = (await b.call_backend('list_shot_table', { first: 1 }))[0];
    let newest = head.id[0], newest_ts = head.ts[0];
    await b.on_backend_event('shot-added', (e) => {
      const s = e.payload;
      if (!s || s.trashed !== null || s.ts < newest_ts) return;
      newest = s.id;
      newest_ts = s.ts;
      say(`newest ${s.id}`);
    });
    await b.on_backend_event('quick-open', () => {
      const opened = now();
      (async () => {
        for (;;) {
          await raf();
          const first = $('.grid .card');
          if (document.visibilityState === 'visible' && first?.dataset.id === newest) break;
          if (now() - opened > 60000) {
            await say('quick-timeout');
            return;
          }
        }
        // The frame after the one that first had the cards.
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        await say(`drawn ${Date.now()} ${$$('.grid .card').length}`);
      })();
    });
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'hidden') say('hidden');
    });
    await say('ready');
    return;
  }

  await say(`ready ${Date.now()}`);
  const listed = await b.call_backend('list_shots');
  const samples = listed.filter((s) => s.width !== 1920);
  const big = listed.find((s) => s.width === 3840);

  // Frame gaps and the round trip of one small command, until `until` resolves.
  async function watch(until) {
    const gaps = [];
    let last = now(), running = true;
    const tick = (t) => {
      gaps.push(t - last);
      last = t;
      if (running) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    const trips = [];
    let pinging = true;
    const pings = (async () => {
      while (pinging) {
        const t0 = now();
        await b.call_backend('library_dir');
        trips.push(now() - t0);
        await sleep(50);
      }
    })();
    const started = now();
    await until();
    pinging = false;
    await pings;
    running = false;
    const s = sorted(trips), g = sorted(gaps);
    const late = gaps.filter((x) => x > 250).length;
    return `${((now() - started) / 1000).toFixed(1)} s: round trip median ${ms(at(s, 0.5))} p95 ${ms(at(s, 0.95))}`
      + ` p99 ${ms(at(s, 0.99))} max ${ms(s.at(-1) ?? 0)} ms (${s.length} trips);`
      + ` frames ${g.length}, longest ${ms(g.at(-1) ?? 0)} ms, later than 250 ms ${late}`;
  }

  try {
    if (PROBE.parts.includes('blur')) {
      // The script made it the newest shot: the first card of the view of all.
      $('.nav [data-view="all"]').click();
      for (let i = 0; i < 2400 && !$(`.card[data-id="${big.id}"]`); i++) await sleep(25);
      $(`.card[data-id="${big.id}"]`).click();
      await raf();
      key('Enter', {}, document.body);
      const pic = () => $('.viewer img.picture');
      for (let i = 0; i < 2400 && !(pic()?.complete && pic().naturalWidth === 3840); i++) await sleep(25);
      const stage = $('.viewer .stage');
      const pointer = (type, x, y) => stage.dispatchEvent(new PointerEvent(type, {
        bubbles: true, button: 0, buttons: type === 'pointerup' ? 0 : 1, pointerId: 1, clientX: x, clientY: y,
      }));
      for (let round = 0; round < PROBE.runs; round++) {
        key('b', {}, document.body);
        await frame();
        // 480 x 320 pixels of the picture, a little further right each round.
        const img = pic().getBoundingClientRect();
        const fx = 0.02 + round * 0.13, fy = 0.1;
        const x0 = img.left + fx * img.width, y0 = img.top + fy * img.height;
        pointer('pointerdown', x0, y0);
        pointer('pointermove', x0 + (480 / 3840) * img.width, y0 + (320 / 2160) * img.height);
        pointer('pointerup', x0 + (480 / 3840) * img.width, y0 + (320 / 2160) * img.height);
        await frame();
        const seen = answers.length;
        const t0 = now();
        key('Enter', {}, document.body);
        let copy = null, shown = null;
        while (now() - t0 < 120000) {
          await raf();
          copy ??= answers.slice(seen).find((a) => a.name === 'blur_region');
          const id = copy?.value?.id;
          const el = pic();
          if (id && !$('.viewer .blurbar') && el?.complete && el.naturalWidth > 0 && picture_of(el.currentSrc, copy.value)) {
            shown = now();
            break;
          }
        }
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        await say(shown === null
          ? 'blur-timeout'
          : `blur ${round}: copy shown ${ms(now() - t0)} ms, of it the command ${ms(copy.ms)} ms`);
        await sleep(1000);
      }
    }
    if (PROBE.parts.includes('quick')) {
      // The script presses the hotkey PROBE.runs times with nothing new, then
      // as often after a picture copied to the clipboard; it says when it is done.
      await say('quick-part');
      await wait_flag('quick-done');
    }

    if (PROBE.parts.includes('import')) {
      await say('idle ' + (await watch(() => sleep(3000))));
      const count = () => Number($('.nav [data-view="all"] .count')?.textContent || 0);
      let done = null, added = 0, queued = 0, recognized = 0;
      const stops = [
        await b.on_backend_event('import-done', (e) => { done = e.payload; }),
        await b.on_backend_event('shot-added', () => { added++; }),
        await b.on_backend_event('ocr-progress', (e) => { queued = e.payload?.queued ?? 0; }),
        await b.on_backend_event('shot-updated', () => { recognized++; }),
      ];
      const ids = samples.map((s) => s.id);
      await b.call_backend('recognize_shots', { ids });
      const before = count();
      await b.call_backend('scan_existing', { places: [{ path: PROBE.place, label: 'Bench', all_images: true }] });
      const line = await watch(async () => {
        // The recognition queue stays busy for the whole import.
        while (done === null) {
          if (queued === 0) {
            queued = ids.length;
            await b.call_backend('recognize_shots', { ids });
          }
          await sleep(100);
        }
        // Until the window shows the import's shots in its counts.
        const t0 = now();
        while (count() < before + done.added && now() - t0 < 120000) await sleep(50);
        await sleep(1000);
      });
      for (const stop of stops) stop();
      await say(`import ${line}`);
      await say(`import added ${done.added} of ${done.found}, shot-added events ${added}, recognitions ${recognized}, count ${count()} (was ${before})`);
    }

  } catch (e) {
    await say('probe-error ' + e);
  }
  await say('done');
  await b.call_backend('quit_app');
})();
