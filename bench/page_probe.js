// Page-side half of bench/page_bench.sh, injected by the program only in probe
// runs. The script prepends `const PROBE = {mode, shots, burst}`. Measures the
// library window: start to the first cards, frames while scrolling, while
// typing into the search box, and while a burst of shot-added events arrives;
// asks the script for the web process's memory. One line per figure.
(async () => {
  const b = await page_bridge();
  if (window.__mirelanta.label !== 'main') return;
  const t0 = performance.timeOrigin + performance.now();
  for (let i = 0; i < 4800 && document.documentElement.dataset.ready !== 'true'; i++) await sleep(25);
  await log(`ready ${Date.now()}`);
  // View "all": the first page of cards of the whole list.
  let t = performance.now();
  document.querySelector('.nav [data-view="all"]').click();
  for (let i = 0; i < 2400 && PROBE.shots > 0 && !document.querySelector('.card'); i++) await new Promise((r) => requestAnimationFrame(r));
  await log(`all-cards ${(performance.now() - t).toFixed(0)} ${document.querySelectorAll('.card').length}`);
  const count = () => Number(document.querySelector('.nav [data-view="all"] .count')?.textContent || 0);

  // Frame gaps while `work` runs (and a little after).
  async function frames(work) {
    const gaps = [];
    let last = performance.now(), running = true;
    const tick = (t) => {
      gaps.push(t - last);
      last = t;
      if (running) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    const started = performance.now();
    await work();
    await sleep(300);
    running = false;
    await sleep(50);
    const blocked = gaps.reduce((s, g) => s + Math.max(0, g - 1000 / 60), 0);
    return { longest: Math.max(...gaps).toFixed(1), blocked: blocked.toFixed(0), ms: (performance.now() - started).toFixed(0), frames: gaps.length };
  }
  const report = (name, f) => log(`${name} longest ${f.longest} blocked ${f.blocked} ms ${f.ms} frames ${f.frames}`);

  // Memory: the script reads the web process when asked.
  async function memory(name) {
    await sleep(1500);
    await log('memory ' + name);
    await sleep(1500);
  }

  await memory('loaded');
  await report('idle', await frames(() => sleep(2000)));

  if (PROBE.mode !== 'empty') {
    const list = document.querySelector('.list');
    let layout = 0;
    await report('scroll', await frames(async () => {
      for (let i = 0; i < 300; i++) {
        list.scrollTop += 600;
        await new Promise((r) => requestAnimationFrame(r));
        const t1 = performance.now();
        void list.scrollHeight;
        layout += performance.now() - t1;
      }
    }));
    await log(`scroll layout ${layout.toFixed(0)} ms in all`);
    // Baseline: the same way down again over cards already drawn (no page work).
    list.scrollTop = 0;
    await sleep(500);
    await report('rescroll', await frames(async () => {
      for (let i = 0; i < 300; i++) {
        list.scrollTop += 600;
        await new Promise((r) => requestAnimationFrame(r));
      }
    }));
    await log(`scrolled cards ${document.querySelectorAll('.card').length}`);
    list.scrollTop = 0;

    const search = document.querySelector('.bar input[type=search]');
    await report('typing', await frames(async () => {
      search.focus();
      for (const ch of 'Рахунок 1234') {
        search.value += ch;
        search.dispatchEvent(new Event('input', { bubbles: true }));
        await sleep(120);
      }
      await sleep(500);
    }));
    await log(`typing found ${document.querySelectorAll('.card').length}`);
    search.value = '';
    search.dispatchEvent(new Event('input', { bubbles: true }));
    await sleep(500);
  }

  const before = count();
  const sample = (await b.call_backend('list_shots'))[0] ?? {
    path: '/x.png', thumb: '', app: 'Firefox', source: 'import', ts: Date.now(), added: Date.now(), width: 1, height: 1,
    bytes: 1, pinned: false, trashed: null, days_left: 14, trash_left: null, cleanup: false, ocr: 0, title: null,
    has_text: false, receipt: false, receipt_user: null, guarded: false, error: false, text_file: null, ocr_error: null,
    folders: [], tags: [],
  };
  const payload = { ...sample, source: 'import', ts: Date.now() };
  // Baseline: the same events under a name nobody listens to, i.e. the cost of
  // their delivery alone.
  let heard = 0;
  const stop = await b.on_backend_event('bench-noise', () => { heard++; });
  const noise = await frames(async () => {
    await b.call_backend('test_emit_burst', { event: 'bench-noise', payload, count: PROBE.burst });
    for (let i = 0; i < 4800 && heard < PROBE.burst; i++) await sleep(25);
  });
  stop();
  await report('delivery', noise);
  const burst = await frames(async () => {
    await b.call_backend('test_emit_burst', { event: 'shot-added', payload, count: PROBE.burst });
    for (let i = 0; i < 2400 && count() < before + PROBE.burst; i++) await sleep(25);
  });
  await report('burst', burst);
  await log(`burst shown ${count() - before} of ${PROBE.burst}`);
  await memory('after-burst');
  await log('done');
  await b.call_backend('quit_app');
})().catch((e) => probe_error(e, true));
