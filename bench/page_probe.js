// Page-side half of bench/page_bench.sh, injected by the program only in probe
// runs. The script prepends `const PROBE = {mode, shots, burst, steps}`.
// Measures the library window: start to the first cards drawn, frames while
// scrolling, each keystroke in the search box to the next frame, frames while a
// burst of shot-added events arrives; asks the script for the memory of both
// processes and waits for its answer. One line per figure.
{
  // The first cards, looked for at every frame from the moment the page starts:
  // the time of the frame after the one that first had a card.
  const drawn = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const look = async () => {
    for (;;) {
      await new Promise((r) => requestAnimationFrame(r));
      if (document.querySelector('.card')) break;
    }
    await drawn();
    window.__bench_cards_at = Date.now();
  };
  if (PROBE.shots > 0) look();
}
(async () => {
  const b = await page_bridge();
  if (window.__mirelanta.label !== 'main') return;
  await until_step(() => document.documentElement.dataset.ready === 'true');
  await log(`ready ${Date.now()}`);
  const nav = performance.getEntriesByType('navigation')[0];
  const at = (ms) => Math.round(performance.timeOrigin + ms);
  await log(`page navigated ${at(0)} script-done ${at(nav?.domContentLoadedEventEnd ?? 0)}`);
  if (PROBE.shots > 0) {
    await until_step(() => window.__bench_cards_at);
    await log(`cards ${window.__bench_cards_at ?? 0} ${document.querySelectorAll('.card').length}`);
  }
  const next_frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));

  // Memory: the script reads both processes, then lets the probe go on.
  async function memory(name) {
    await sleep(1000);
    await log('memory ' + name);
    await flag('memory-' + name);
  }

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

  await memory('started');
  await report('idle', await frames(() => sleep(2000)));

  if (PROBE.shots > 0) {
    // View "all": the first page of cards of the whole list.
    let t = performance.now();
    document.querySelector('.nav [data-view="all"]').click();
    await next_frame();
    await log(`all-cards ${(performance.now() - t).toFixed(0)} ${document.querySelectorAll('.card').length}`);

    const list = document.querySelector('.list');
    let layout = 0;
    await report('scroll', await frames(async () => {
      for (let i = 0; i < PROBE.steps; i++) {
        list.scrollTop += 600;
        await new Promise((r) => requestAnimationFrame(r));
        const t1 = performance.now();
        void list.scrollHeight;
        layout += performance.now() - t1;
      }
    }));
    await log(`scroll layout ${layout.toFixed(0)} ms in all`);
    await memory('scrolled');
    // Baseline: the same way down again over cards already drawn (no page work).
    list.scrollTop = 0;
    await sleep(500);
    await report('rescroll', await frames(async () => {
      for (let i = 0; i < PROBE.steps; i++) {
        list.scrollTop += 600;
        await new Promise((r) => requestAnimationFrame(r));
      }
    }));
    await log(`scrolled cards ${document.querySelectorAll('.card').length}`);
    list.scrollTop = 0;
    await sleep(500);
  }

  {
    // Each keystroke to the next frame drawn; the search through the core
    // follows each one as a user's pause would let it. The empty library's
    // keys are the baseline.
    const search = document.querySelector('.bar input[type=search]');
    const keys = [], scripts = [], lists = [];
    // DIAG=1: where each key's frame goes: the style and layout it needs
    // (forced here, so those runs' keystroke figures are not the row's), the
    // wait for the frame, the subtrees added or removed, the cards then drawn.
    const diag_layout = [], diag_raf = [], diag_nodes = [], diag_cards = [];
    let mutated = 0;
    const watcher = new MutationObserver((records) => {
      for (const r of records) mutated += r.addedNodes.length + r.removedNodes.length;
    });
    if (PROBE.diag) watcher.observe(document.body, { childList: true, subtree: true });
    // The window's list work within each key (the page times it in test runs).
    let list_ms = 0;
    window.__mirelanta_timing = (name, ms) => { list_ms += ms; };
    await report('typing', await frames(async () => {
      search.focus();
      for (const ch of 'послуги № 4321') {
        const t0 = performance.now();
        list_ms = 0;
        search.value += ch;
        search.dispatchEvent(new Event('input', { bubbles: true }));
        // The page's own work: the window's update runs in a microtask queued
        // by the input, before this one.
        await Promise.resolve();
        scripts.push(performance.now() - t0);
        lists.push(list_ms);
        if (PROBE.diag) {
          const t1 = performance.now();
          void document.querySelector('.list').scrollHeight;
          diag_layout.push(performance.now() - t1);
        }
        await new Promise((r) => requestAnimationFrame(r));
        diag_raf.push(performance.now() - t0);
        await new Promise((r) => setTimeout(r, 0));
        keys.push(performance.now() - t0);
        diag_nodes.push(mutated);
        diag_cards.push(PROBE.diag ? document.querySelectorAll('.card').length : 0);
        mutated = 0;
        await sleep(150);
      }
      await sleep(500);
    }));
    const sorted = keys.slice().sort((a, c) => a - c);
    const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))].toFixed(1);
    await log(`keystroke first ${keys[0].toFixed(1)} median ${at(0.5)} p90 ${at(0.9)} longest ${sorted.at(-1).toFixed(1)} ms (${keys.length} keys)`);
    const in_script = scripts.slice().sort((a, c) => a - c);
    await log(`keystroke script first ${scripts[0].toFixed(1)} median ${in_script[Math.floor(in_script.length / 2)].toFixed(1)}` +
      ` longest ${in_script.at(-1).toFixed(1)} ms; each key list/script/frame ${keys.map((k, i) => `${lists[i].toFixed(0)}/${scripts[i].toFixed(0)}/${k.toFixed(0)}`).join(' ')}`);
    delete window.__mirelanta_timing;
    watcher.disconnect();
    if (PROBE.diag) {
      await log('keystroke diag layout/to-frame/frame/subtrees/cards ' +
        keys.map((k, i) => [diag_layout[i].toFixed(0), diag_raf[i].toFixed(0), k.toFixed(0), diag_nodes[i], diag_cards[i]].join('/')).join(' '));
    }
    await log(`typing found ${document.querySelectorAll('.card').length}`);
    search.value = '';
    search.dispatchEvent(new Event('input', { bubbles: true }));
    await sleep(500);
  }

  if (PROBE.burst > 0) {
    const count = () => Number(document.querySelector('.nav [data-view="all"] .count')?.textContent || 0);
    const before = count();
    const payload = {
      id: '', path: '/x.png', thumb: '', app: 'Firefox', source: 'import', ts: Date.now(), added: Date.now(),
      width: 1, height: 1, bytes: 1, pinned: false, trashed: null, days_left: 14, trash_left: null, cleanup: false,
      ocr: 0, title: null, has_text: false, receipt: false, receipt_user: false, guarded: false, error: false,
      text_file: null, ocr_error: null, folders: [], tags: [],
    };
    // Baseline: the same events under a name nobody listens to, i.e. the cost of
    // their delivery alone.
    let heard = 0;
    const stop = await b.on_backend_event('bench-noise', () => { heard++; });
    const noise = await frames(async () => {
      await b.call_backend('test_emit_burst', { event: 'bench-noise', payload, count: PROBE.burst });
      await until_step(() => heard >= PROBE.burst);
    });
    stop();
    await report('delivery', noise);
    const burst = await frames(async () => {
      await b.call_backend('test_emit_burst', { event: 'shot-added', payload, count: PROBE.burst });
      await until_step(() => count() >= before + PROBE.burst);
    });
    await report('burst', burst);
    await log(`burst shown ${count() - before} of ${PROBE.burst}`);
    await memory('after-burst');
  }
  await log('done');
  await b.call_backend('quit_app');
})().catch((e) => probe_error(e, true));
