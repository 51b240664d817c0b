// Page-side half of bench/views_bench.sh (probe runs only). The script
// prepends `const PROBE = {mode}`. Mode "viewer": opening a 3840 x 2160 shot
// in the viewer until the full picture is shown, twice, then frames while
// zooming with the wheel and dragging at 100 % (baselines: idle frames, the
// same drag with the picture not painted, and the page's own script and layout
// time per pointer move). Mode "rules" (run on a small and
// a large library): 50 rules in the editor, the time from a changed value to
// its new match count drawn, and frames while typing into a rule's box.
(async () => {
  const b = await page_bridge();
  if (window.__mirelanta.label !== 'main') return;
  const until_drawn = async (test, ms = 60000) => {
    const t0 = performance.now();
    while (performance.now() - t0 < ms) {
      if (test()) return performance.now();
      await raf();
    }
    throw new Error('timed out');
  };
  for (let i = 0; i < 4800 && document.documentElement.dataset.ready !== 'true'; i++) await sleep(25);

  async function frames(work) {
    const gaps = [];
    let last = performance.now();
    let running = true;
    const tick = (t) => {
      gaps.push(t - last);
      last = t;
      if (running) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    await work();
    await sleep(200);
    running = false;
    await sleep(50);
    const blocked = gaps.reduce((s, g) => s + Math.max(0, g - 1000 / 60), 0);
    return `longest ${Math.max(...gaps).toFixed(1)} ms, blocked past 60 fps ${blocked.toFixed(0)} ms over ${gaps.length} frames`;
  }

  try {
    if (PROBE.mode === 'viewer') {
      await log('idle ' + (await frames(() => sleep(2000))));
      const big = (await b.call_backend('list_shots')).find((s) => s.width === 3840);
      $('.nav [data-view="all"]').click();
      await until_drawn(() => $(`.card[data-id="${big.id}"]`));
      for (const round of ['first', 'second']) {
        $(`.card[data-id="${big.id}"]`).click();
        await raf();
        const t0 = performance.now();
        document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
        const pic = () => $('.viewer img.picture');
        const thumb = await until_drawn(() => pic()?.complete && pic().naturalWidth > 0);
        const full = await until_drawn(() => pic()?.complete && pic().naturalWidth === 3840);
        await raf();
        const shown = performance.now();
        await log(`open ${round}: thumbnail ${(thumb - t0).toFixed(0)} ms, full picture ${(full - t0).toFixed(0)} ms, drawn ${(shown - t0).toFixed(0)} ms`);
        if (round === 'first') {
          const stage = $('.viewer .stage');
          const r = stage.getBoundingClientRect();
          await log('wheel ' + (await frames(async () => {
            for (let i = 0; i < 40; i++) {
              stage.dispatchEvent(new WheelEvent('wheel', { bubbles: true, cancelable: true, deltaY: i < 20 ? -60 : 60, clientX: r.left + 400, clientY: r.top + 300 }));
              await raf();
            }
          })));
          document.body.dispatchEvent(new KeyboardEvent('keydown', { key: '1', code: 'Digit1', ctrlKey: true, bubbles: true }));
          await raf();
          const drag = async () => {
            const p = (type, x, y) => stage.dispatchEvent(new PointerEvent(type, { bubbles: true, button: 0, buttons: 1, pointerId: 1, clientX: x, clientY: y }));
            p('pointerdown', r.left + 600, r.top + 400);
            let js = 0;
            for (let i = 0; i < 60; i++) {
              const t = performance.now();
              p('pointermove', r.left + 600 - i * 15, r.top + 400 - i * 8);
              await Promise.resolve(); await Promise.resolve(); await Promise.resolve();
              void document.body.offsetHeight;
              js += performance.now() - t;
              await raf();
            }
            p('pointerup', r.left, r.top);
            await log(`page work and layout per move ${(js / 60).toFixed(1)} ms`);
          };
          await log('drag ' + (await frames(drag)));
          // The same drag with the picture not painted: the page's own share.
          document.body.dispatchEvent(new KeyboardEvent('keydown', { key: '1', code: 'Digit1', ctrlKey: true, bubbles: true }));
          $('.viewer img.picture').style.visibility = 'hidden';
          await log('drag-unpainted ' + (await frames(drag)));
          $('.viewer img.picture').style.visibility = '';
        }
        document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
        await until_drawn(() => !$('.viewer'));
        await sleep(500);
      }
    } else {
      const rules = Array.from({ length: 50 }, (_, i) => ({
        id: 'r' + i, on: true, when: i % 10 === 0 ? 'source' : 'app', value: i % 10 === 0 ? 'browser' : `app${i}, tele`,
        folder: null, tag: 'tag' + i, keep: null,
      }));
      await b.call_backend('save_rules', { rules });
      $('.nav [data-view="settings"]').click();
      await until_drawn(() => $('.settings [data-tab="rules"]'));
      $('.settings [data-tab="rules"]').click();
      await until_drawn(() => $$('.rule').length === 50);
      await log('idle ' + (await frames(() => sleep(2000))));
      const row = $$('.rule')[5];
      const box = $('input.value', row);
      const hint = $('.hint', row);
      const times = [];
      for (let i = 0; i < 20; i++) {
        const before = hint.textContent;
        const t0 = performance.now();
        box.value = i % 2 ? 'tele' : 'fire';
        box.dispatchEvent(new Event('blur'));
        await until_drawn(() => hint.textContent !== before);
        times.push(performance.now() - t0);
        await sleep(50);
      }
      times.sort((a, c) => a - c);
      await log(`change: median ${times[10].toFixed(1)} ms, longest ${times[19].toFixed(1)} ms (value changed, count redrawn)`);
      await log('typing ' + (await frames(async () => {
        box.focus();
        for (const c of 'telegramdesk') {
          box.value += c;
          box.dispatchEvent(new InputEvent('input', { bubbles: true, data: c }));
          await sleep(120);
        }
      })));
    }
  } catch (e) {
    await log('probe-error ' + e);
  }
  await log('done');
  await b.call_backend('quit_app');
})();
