// Page-side half of bench/load_bench.sh, injected by the program only in probe
// runs, in both windows. The script prepends `const PROBE = {parts, place,
// seed, runs}`. One line per figure, the window's label first. First the
// folder PROBE.seed is imported (the 3840 x 2160 picture and a few pictures to
// recognise, all newer than the library's shots). Then, in this order:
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
  // The main window's first cards: the frame after the one that first held one.
  const first_cards = window.__mirelanta?.label !== 'main' ? null : new Promise((resolve) => {
    const look = () => requestAnimationFrame(() => {
      if ($('.card')) requestAnimationFrame(() => resolve(Date.now()));
      else look();
    });
    look();
  });
  const b = await page_bridge();
  const label = window.__mirelanta.label;
  const ready = () => document.documentElement.dataset.ready === 'true';
  await until(ready);
  const say = (line) => log_window(line);
  const now = () => performance.now();
  const sorted = (xs) => xs.slice().sort((x, y) => x - y);
  const at = (s, q) => (s.length ? s[Math.min(s.length - 1, Math.floor(q * s.length))] : 0);
  const ms = (x) => x.toFixed(1);

  // The shots the core announces, as they arrive: the blurred copy's
  // "shot-added" comes just before the command's answer.
  const announced = [];
  await b.on_backend_event('shot-added', (e) => announced.push({ id: e.payload?.id, at: now() }));

  if (label === 'quick') {
    // The newest shot, which the panel must show first: the list's first at
    // start, then each newer one that arrives (blurred copies, the clipboard's).
    // The last shot added must be among the cards too (a clipboard shot,
    // older than the seed, which is the newest of all).
    const head = (await b.call_backend('list_shot_table', { first: 1 }))[0];
    let newest = head.id[0], newest_ts = head.ts[0], last = null;
    await b.on_backend_event('shot-added', (e) => {
      const s = e.payload;
      if (!s || s.trashed !== null) return;
      last = s.id;
      say(`added ${s.id}`);
      if (s.ts <= newest_ts) return;
      newest = s.id;
      newest_ts = s.ts;
      say(`newest ${s.id}`);
    });
    await b.on_backend_event('quick-open', () => {
      const opened = now();
      const opened_at = Date.now();
      let visible_at = document.visibilityState === 'visible' ? opened_at : null;
      const on_visible = () => { if (visible_at === null && document.visibilityState === 'visible') visible_at = Date.now(); };
      document.addEventListener('visibilitychange', on_visible);
      say('opened');
      // With DEBUG: every frame after the event and the first change of the
      // cards, in ms after the event (where "visible" to "drawn" goes).
      const frames = [];
      let ticking = PROBE.debug;
      let changed = null;
      const seen = PROBE.debug ? new MutationObserver(() => { changed ??= Date.now() - opened_at; }) : null;
      seen?.observe($('.grid') ?? document.body, { childList: true, subtree: true, attributes: true, characterData: true });
      const tick = () => {
        frames.push(`${Date.now() - opened_at}${document.visibilityState === 'visible' ? '' : 'h'}`);
        if (ticking) requestAnimationFrame(tick);
      };
      if (ticking) requestAnimationFrame(tick);
      (async () => {
        for (;;) {
          await raf();
          const first = $('.grid .card');
          if (document.visibilityState === 'visible' && first?.dataset.id === newest
            && (last === null || $(`.grid .card[data-id="${last}"]`))) break;
          if (now() - opened > patience() / 2) {
            ticking = false;
            await say(`timeout quick panel: ${document.visibilityState}, first ${first?.dataset.id}, cards ${$$('.grid .card').length}, newest ${newest}`);
            return;
          }
        }
        // The frame after the one that first had the cards.
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        const drawn_at = Date.now();
        document.removeEventListener('visibilitychange', on_visible);
        if (seen) {
          seen.disconnect();
          ticking = false;
          await say(`quick-debug frames ${frames.join(' ')}; cards changed ${changed}; visible ${visible_at === null ? '?' : visible_at - opened_at}`);
        }
        await say(`drawn ${drawn_at} ${$$('.grid .card').length} event ${opened_at} visible ${visible_at}`);
      })();
    });
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'hidden') say('hidden');
    });
    await say(`ready ${Date.now()}`);
    return;
  }

  await say(`ready ${Date.now()}`);
  await say(`cards ${await first_cards}`);
  let seeded = null;
  const stop_seed = await b.on_backend_event('import-done', (e) => { seeded = e.payload; });
  await b.call_backend('scan_existing', { places: [{ path: PROBE.seed, label: 'Seed', all_images: true }] });
  await until_logged('seed import', () => seeded !== null);
  stop_seed();
  const listed = await b.call_backend('list_shots');
  const samples = listed.filter((s) => s.width !== 1920);
  const big = listed.find((s) => s.width === 3840);

  // Frame gaps and the round trip of one small command, until `until` resolves.
  async function watch(until) {
    const gaps = [];
    let last = now(), running = true;
    const long = [];
    const tick = (t) => {
      gaps.push(t - last);
      if (PROBE.debug && t - last > 250) long.push(`${ms(last - started)}+${ms(t - last)}`);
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
    if (PROBE.debug && long.length) await say(`debug long frames (start+length ms): ${long.join(' ')}`);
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
      await say(`blur-part ${big?.id}`);
      await until_logged('the big shot listed', () => $(`.card[data-id="${big.id}"]`));
      $(`.card[data-id="${big.id}"]`).click();
      await raf();
      key('Enter', {}, document.body);
      const pic = () => $('.viewer img.picture');
      await until_logged('the big picture shown', () => pic()?.complete && pic().naturalWidth === 3840);
      await say('blur viewer open');
      const stage = $('.viewer .stage');
      const pointer = (type, x, y) => stage.dispatchEvent(new PointerEvent(type, {
        bubbles: true, cancelable: true, button: 0, buttons: type === 'pointerup' ? 0 : 1, pointerId: 1, clientX: x, clientY: y,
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
        if ($$('.viewer .area').length !== 1) {
          await say(`blur-error no area: blur bar ${!!$('.viewer .blurbar')}, areas ${$$('.viewer .area').length}`);
          break;
        }
        const seen = announced.length;
        const before = pic()?.currentSrc;
        let src_at = null;
        // The window's list work meanwhile (the list before the search, then the list).
        const work = { base: 0, list: 0 };
        window.__mirelanta_timing = (name, took) => { work[name] = (work[name] ?? 0) + took; };
        // When the picture loaded ahead (its address known) starts and ends its decoding.
        const marks = {};
        const mark = (name) => { marks[name] ??= now(); };
        const decode = HTMLImageElement.prototype.decode;
        let decodes = 0;
        HTMLImageElement.prototype.decode = function () {
          decodes += 1;
          mark('decode from');
          return decode.call(this).then(() => mark('decoded'), (e) => { mark('decode failed'); throw e; });
        };
        const t0 = now();
        key('Enter', {}, document.body);
        // The copy is shown: out of blur mode, the viewer on another picture, loaded.
        let shown = null;
        let next_note = t0 + 2000;
        while (now() - t0 < patience() / 2) {
          await raf();
          if (PROBE.debug && now() > next_note) {
            next_note += 2000;
            await say(`blur-debug bar ${!!$('.viewer .blurbar')} saving ${text($('.viewer .blurbar .accent'))} caption ${text($('.viewer .title .caption'))} src ${pic()?.currentSrc?.slice(-24)} pictures ${$$('.viewer img.picture').length} toast ${text($('.toast'))}`);
          }
          const el = pic();
          if (src_at === null && el && el.currentSrc !== before) src_at = now();
          // The decoded picture put on the stage itself, not read again.
          if ($('.viewer .adopted img.picture')?.currentSrc !== before && $('.viewer .adopted')) mark('adopted');
          if (!$('.viewer .blurbar') && el?.complete && el.naturalWidth > 0 && el.currentSrc !== before) {
            shown = now();
            break;
          }
        }
        delete window.__mirelanta_timing;
        HTMLImageElement.prototype.decode = decode;
        const copy = announced.slice(seen)[0];
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        await say(shown === null
          ? `timeout blurred copy: src ${pic()?.currentSrc?.slice(-30)}, announced ${announced.length - seen}, blur bar ${!!$('.viewer .blurbar')}, toast ${text($('.toast'))}`
          : `blur ${round}: copy shown ${ms(shown - t0)} ms; announced at ${copy ? ms(copy.at - t0) : '?'}, `
            + `its picture asked at ${src_at === null ? '?' : ms(src_at - t0)}, loaded at ${ms(shown - t0)} ms; `
            + `list work ${ms(work.base)} + ${ms(work.list)} ms; `
            + Object.entries(marks).map(([k, v]) => `${k} ${ms(v - t0)}`).join(', ') + `; decodes asked ${decodes}`);
      }
    }
    const count = () => Number($('.nav [data-view="all"] .count')?.textContent || 0);
    const untrashed = listed.filter((s) => s.trashed === null || s.trashed === undefined).length;
    if (PROBE.parts.includes('quick')) {
      // The script presses the hotkey PROBE.runs times with nothing new; it
      // says when it is done. First the program settles: this window holds the
      // whole library (its work after start shares the web process with the
      // panel's), the seed is recognised, and the core's list has taken in the
      // seed's files (which the next opening after new files paid for in older
      // builds), so that the first opening waits for none of these, as the
      // later ones do not.
      await until_logged('the whole library listed', () => count() >= untrashed);
      await until_logged('the recognition queue empty', async () => (await b.call_backend('ocr_status')).queued === 0);
      await b.call_backend('list_shot_table', { first: 1 });
      await say('quick-part');
      await flag('quick-done');
    }

    if (PROBE.parts.includes('import')) {
      // The idle baseline: as many round trips as fit in three seconds, once the
      // page holds the whole library (before that it is still taking the list in).
      await until_logged('the whole library listed', () => count() >= untrashed);
      await say('idle ' + (await watch(() => sleep(3000))));
      let done = null, added = 0, queued = 0, recognized = 0;
      const stops = [
        await b.on_backend_event('import-done', (e) => {
          done = e.payload;
          if (PROBE.debug) say(`debug import-done at ${ms(now() - import_t0)}, shot-added before it ${added}`);
        }),
        await b.on_backend_event('shot-added', () => { added++; }),
        await b.on_backend_event('ocr-progress', (e) => { queued = e.payload?.queued ?? 0; }),
        await b.on_backend_event('shot-updated', () => { recognized++; }),
      ];
      const import_t0 = now();
      // With DEBUG: the window's list work during the import, by part (ms, calls).
      const work = {};
      if (PROBE.debug) {
        window.__mirelanta_timing = (name, took) => {
          const w = (work[name] ??= [0, 0]);
          w[0] += took;
          w[1]++;
        };
      }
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
        await until_logged('the import counted', () => count() >= before + done.added);
      });
      for (const stop of stops) stop();
      delete window.__mirelanta_timing;
      if (PROBE.debug) {
        await say(`debug list work during the import (ms in calls): ${Object.entries(work).map(([k, [t, n]]) => `${k} ${ms(t)} in ${n}`).join(', ')}`);
      }
      await say(`import ${line}`);
      await say(`import added ${done.added} of ${done.found}, shot-added events ${added}, recognitions ${recognized}, count ${count()} (was ${before})`);
    }

  } catch (e) {
    await say('probe-error ' + e);
  }
  await say('done');
  await b.call_backend('quit_app');
})();
