// Probe for the hosted views' end-to-end test (scripts/test-page-views.sh),
// injected into the main window. The script prepends `const PROBE = {mode,
// thumbs}`. It works the views as a user would and writes "ok"/"fail"
// lines; "shoot NAME" asks the script for a screenshot, answered by the file
// shoot-NAME.png in the thumbnail folder.
(async () => {
  const b = await page_bridge();
  if (window.__mirelanta.label !== 'main') return;
  const log = log_window;  // every line starts with the window's label
  const root = document.documentElement;

  const mouse = (el, type = 'click', o = {}) => {
    const r = el.getBoundingClientRect();
    el.dispatchEvent(new MouseEvent(type, {
      bubbles: true, cancelable: true, button: 0, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, ...o,
    }));
  };
  const pointer = (el, type, x, y, o = {}) => el.dispatchEvent(new PointerEvent(type, {
    bubbles: true, cancelable: true, button: 0, buttons: type === 'pointerup' ? 0 : 1, pointerId: 1, clientX: x, clientY: y, ...o,
  }));
  const choose = (select, value) => {
    select.value = value;
    select.dispatchEvent(new Event('change', { bubbles: true }));
  };
  const settings = () => b.call_backend('get_settings');

  // The same view in light and dark, Ukrainian and English; back to light Ukrainian.
  const look = (theme, lang) => b.call_backend('test_emit', { event: 'settings-changed', payload: { theme, ui_lang: lang }, delay_ms: 0 });
  async function shoot4(name, en_ready = () => root.lang === 'en') {
    for (const [theme, lang] of [['light', 'uk'], ['dark', 'uk'], ['dark', 'en'], ['light', 'en']]) {
      await look(theme, lang);
      await until(() => root.dataset.theme === theme && root.lang === lang && (lang === 'uk' || en_ready()));
      await shoot(`${name}-${theme}-${lang}`);
    }
    await look('light', '');
    await until(() => root.dataset.theme === 'light' && root.lang === 'uk');
  }

  await until(() => root.dataset.ready === 'true');
  watch_pictures();

  // ======================================================================================
  if (PROBE.mode === 'views') {
    // View "all": "today" may be empty just after midnight.
    mouse($('.nav [data-view="all"]'));
    await expect_until('cards drawn', () => $$('.card').length > 0);
    const doc = (await shots()).find((s) => s.app === 'Word');
    await check('the text page is in the library', doc !== undefined);

    // ---- viewer: open, full picture, zoom and pan --------------------------------
    mouse($(`.card[data-id="${doc.id}"]`));
    await frame();
    key('Enter', {}, document.body);
    await expect_until('Enter opens the viewer', () => $('.viewer') !== null);
    const pic = () => $('.viewer img.picture');
    const pct = () => text($('.viewer .pct'));
    await check(`position in the caption (${text($('.viewer .title .caption'))})`, text($('.viewer .title .caption')).startsWith('1 з '));
    await expect_until('the full picture replaces the thumbnail', () =>
      pic() && !pic().src.includes('.mirelanta') && pic().naturalWidth === 1920);
    const fit_pct = parseInt(pct(), 10);
    await check(`opens fitted below 100% (${pct()})`, fit_pct < 100 && $('.viewer .zb.lit') !== null && text($('.viewer .zb.lit')) === 'Вмістити');
    key('+', {}, document.body);
    await frame();
    await check(`+ zooms in by a quarter (${pct()})`, parseInt(pct(), 10) === Math.round(fit_pct * 1.25) || Math.abs(parseInt(pct(), 10) - fit_pct * 1.25) <= 1);
    key('1', { ctrlKey: true, code: 'Digit1' }, document.body);
    await frame();
    await check('Ctrl+1 shows 100% with its button lit', pct() === '100%' && text($('.viewer .zb.lit')) === '100%');
    const stage = $('.viewer .stage');
    const sr = stage.getBoundingClientRect();
    const before = pic().getBoundingClientRect();
    pointer(stage, 'pointerdown', sr.left + 400, sr.top + 300);
    pointer(stage, 'pointermove', sr.left + 200, sr.top + 200);
    pointer(stage, 'pointerup', sr.left + 200, sr.top + 200);
    await frame();
    const after = pic().getBoundingClientRect();
    await check(`dragging pans the picture (${before.left - after.left}, ${before.top - after.top})`,
      Math.round(before.left - after.left) === 200 && Math.round(before.top - after.top) === 100);
    pointer(stage, 'pointerdown', sr.left + 100, sr.top + 100);
    pointer(stage, 'pointermove', sr.left + 2100, sr.top + 1100);
    pointer(stage, 'pointerup', sr.left + 2100, sr.top + 1100);
    await frame();
    await check('the picture cannot be dragged past its edge', Math.round(pic().getBoundingClientRect().left) === Math.round(sr.left)
      && Math.round(pic().getBoundingClientRect().top) === Math.round(sr.top));
    stage.dispatchEvent(new WheelEvent('wheel', { bubbles: true, cancelable: true, deltaY: -100, clientX: sr.left + 300, clientY: sr.top + 200 }));
    await frame();
    await check(`the wheel zooms about the pointer (${pct()})`, pct() === '122%');
    for (let i = 0; i < 30; i++) key('-', {}, document.body);
    await frame();
    await check('zooming out stops at 5%', pct() === '5%');
    key('0', { ctrlKey: true, code: 'Digit0' }, document.body);
    await frame();
    await check('Ctrl+0 fits again', parseInt(pct(), 10) === fit_pct);

    // ---- region recognition ------------------------------------------------------------
    // Each check is a round trip to the core: on a busy machine a 3.5 s toast
    // can come and go between two of them, so the toasts are watched.
    const region_toasts = watch_toasts();
    const box = () => pic().getBoundingClientRect();
    const at = (fx, fy) => [box().left + fx * box().width, box().top + fy * box().height];
    // The user aims at the picture as it is before the button is pressed.
    const aimed = box();
    mouse(button('Виділити область', $('.viewer header')));
    await frame();
    await check('"Select area" turns region mode on with its hint', $('.viewer .bar.top') !== null);
    const now_at = box();
    await check(`the picture does not move under the aim (${['left', 'top', 'width', 'height'].map((k) => Math.round(now_at[k] - aimed[k])).join(', ')})`,
      ['left', 'top', 'width', 'height'].every((k) => Math.abs(now_at[k] - aimed[k]) < 0.5));
    await check('region mode says how to use it', region_toasts.some((t) => t.startsWith('Обведіть мишкою текст')));
    pointer(stage, 'pointerdown', ...at(0.3, 0.3));
    pointer(stage, 'pointermove', ...at(0.3, 0.3).map((v) => v + 4));
    pointer(stage, 'pointerup', ...at(0.3, 0.3).map((v) => v + 4));
    await frame();
    await check('a rectangle under 6 pixels is dropped without a word', $('.viewer .region') === null && $('.viewer .region-part') === null);
    // The line "Invoice number 4471 paid on Monday" at (80, 180) of 1920 x 1080,
    // dragged where it was seen before region mode.
    const aimed_at = (fx, fy) => [aimed.left + fx * aimed.width, aimed.top + fy * aimed.height];
    pointer(stage, 'pointerdown', ...aimed_at(0.03, 0.15));
    pointer(stage, 'pointermove', ...aimed_at(0.45, 0.2));
    pointer(stage, 'pointerup', ...aimed_at(0.45, 0.2));
    await expect_until('the region job is busy', () => $('.viewer .region.busy') !== null || $('.viewer .region-part') !== null);
    await check('the text panel opens with the region', $('.viewer .panel') !== null);
    await until(() => !$('.viewer .region.busy'));
    const region_text = $('.viewer .region-text')?.value ?? '';
    await check(`the region's text is recognised (${region_text.replace(/\s+/g, ' ') || text($('.viewer .region-part'))})`,
      region_text.includes('4471'));
    await check('and the toast says it is copied', region_toasts.some((t) => t.startsWith('Текст з області скопійовано')));
    region_toasts.stop();
    await shoot4('viewer-region', () => text($('.viewer .back, .viewer header .btn')).includes('Back'));
    key('Escape', {}, document.body);
    await frame();
    await check('Esc leaves region mode, the viewer stays', $('.viewer') !== null && $('.viewer .bar.top') === null);

    // ---- blur ------------------------------------------------------------------------
    key('b', {}, document.body);
    await frame();
    await check('B turns blur mode on with its bar', text($('.viewer .blurbar')).startsWith('Обведіть мишкою, що розмити'));
    await check('previous and next are hidden in blur mode', $('.viewer .nav') === null);
    const save_button = () => button('Зберегти копію', $('.viewer .blurbar'));
    await check('no area: save is disabled', save_button().disabled);
    key('Enter', {}, document.body);
    await frame();
    await check('no area: Enter does nothing', $('.viewer .blurbar') !== null && $$('.viewer .area').length === 0);
    const area = (x0, y0, x1, y1) => {
      pointer(stage, 'pointerdown', ...at(x0, y0));
      pointer(stage, 'pointermove', ...at(x1, y1));
      pointer(stage, 'pointerup', ...at(x1, y1));
    };
    area(0.03, 0.3, 0.4, 0.35);
    area(0.5, 0.5, 0.501, 0.501);
    await frame();
    await check('one area kept, a tiny one dropped', $$('.viewer .area').length === 1 && text($('.viewer .blurbar')).startsWith('Ділянок: 1'));
    key('z', { ctrlKey: true, code: 'KeyZ' }, document.body);
    await frame();
    await check('Ctrl+Z drops the last area', $$('.viewer .area').length === 0);
    area(0.03, 0.3, 0.4, 0.35);
    await frame();
    await shoot4('viewer-blur', () => $('.viewer .blurbar') !== null && text($('.viewer .blurbar')).includes('Areas'));
    const before_blur = await shots();
    const ids_before = new Set(before_blur.map((s) => s.id));
    // From Enter until the copy shows, each frame: the picture on the stage is
    // the picture of the shot the caption names (by its place in the list).
    const blur_frames = [];
    let blur_sampling = true;
    (async () => {
      while (blur_sampling) {
        await raf();
        const at = Number(/^(\d+) з/.exec(text($('.viewer .title .caption')))?.[1]);
        const img = $('.viewer img.picture');
        blur_frames.push({ id: $$('.card')[at - 1]?.dataset.id, src: img ? painted(img) : '' });
      }
    })();
    const blur_toasts = watch_toasts();
    key('Enter', {}, document.body);
    // The save ends with the viewer out of blur mode (the list reloaded, the
    // toast shown) or with an error toast; an earlier toast may still show.
    await until(() => $('.viewer .blurbar') === null || $('.toast.error') !== null);
    const fresh = (await shots()).find((s) => !ids_before.has(s.id));
    await check(`the blurred copy is a new shot (${text($('.toast'))})`, fresh !== undefined);
    await expect_until('and is shown in the viewer', () => fresh && $('.viewer .blurbar') === null
      && text($('.viewer .title .caption')).includes(`${fresh.width}×${fresh.height}`));
    await expect_until('with its own picture', () => $('.viewer img.picture') && picture_of(painted($('.viewer img.picture')), fresh));
    blur_sampling = false;
    const known = new Map([...before_blur, fresh].filter(Boolean).map((s) => [s.id, s]));
    const mismatched = blur_frames.filter((f) => f.src && f.id && !picture_of(f.src, known.get(f.id)));
    await check(`no frame shows one shot's picture at another's place (${blur_frames.length} frames, `
      + `${mismatched.length} wrong${mismatched.length ? ': ' + mismatched[0].src.slice(-30) : ''})`, mismatched.length === 0);
    await expect_until('the blur toast', () => blur_toasts.some((t) => t.startsWith('Збережено копію з розмиттям')));
    blur_toasts.stop();
    await expect_until('the new shot is in the list', () => fresh !== undefined && $(`.card[data-id="${fresh.id}"]`) !== null);
    await shoot('viewer-blurred-light-uk');

    // ---- previous, next, trash from the viewer ----------------------------------------------
    await frame();
    const n = () => Number(/з (\d+)/.exec(text($('.viewer .title .caption')))?.[1]);
    const i = () => Number(/^(\d+) з/.exec(text($('.viewer .title .caption')))?.[1]);
    key('Home', {}, document.body);
    await frame();
    key('ArrowRight', {}, document.body);
    await frame();
    await check('→ shows the next shot', i() === 2);
    key('End', {}, document.body);
    await frame();
    await check('End shows the last', i() === n());
    const count = n();
    key('Delete', {}, document.body);
    await expect_until('trashing the last shot shows the new last one', () => i() === count - 1 && n() === count - 1);
    await until(() => button('Скасувати', $('.toast')));
    mouse(button('Скасувати', $('.toast')));
    await expect_until('undo from the toast', async () => (await shots()).every((s) => s.trashed === null || s.app === 'Excel'));

    // ---- rename -------------------------------------------------------------------------
    key('Home', {}, document.body);
    await frame();
    mouse(button('Ще', $('.viewer')));
    await until(() => button('Перейменувати', $('.viewer')));
    await shoot('viewer-menu-light-uk');
    mouse(button('Перейменувати', $('.viewer')));
    await until(() => $('.viewer input.rename'));
    const rename_box = $('.viewer input.rename');
    key('a', {}, rename_box);
    await frame();
    await check('typing a in the rename box does not start region mode', $('.viewer .bar.top') === null);
    rename_box.value = 'Звіт за квартал';
    rename_box.dispatchEvent(new Event('input', { bubbles: true }));
    key('Enter', {}, rename_box);
    await expect_until('renamed from the viewer', async () => (await shots()).some((s) => s.title === 'Звіт за квартал'));
    key('Escape', {}, document.body);
    await expect_until('Esc closes the viewer', () => $('.viewer') === null);

    // ---- weekly clean-up -------------------------------------------------------------------
    mouse($('.nav [data-view="cleanup"]'));
    await expect_until('the clean-up view', () => $('.cleanup') !== null);
    const cands = (await shots()).filter((s) => s.cleanup);
    await check(`candidates listed (${cands.length})`, cands.length >= 3 && text($('.cleanup .progress')).includes(`з ${cands.length}`));
    await shoot4('cleanup', () => text($('.cleanup h1')) === 'Weekly clean-up');
    const order = [];
    for (const k of ['ArrowLeft', 'ArrowUp', 'ArrowRight']) {
      order.push($('.cleanup .card[data-id]').dataset.id);
      key(k, {}, document.body);
      await frame();
    }
    const [t_id, p_id, k_id] = order;
    const before_states = new Map(cands.map((s) => [s.id, s]));
    await expect_until('trash, pin and keep reach the core in order', async () => {
      const now = await shots();
      const get = (id) => now.find((s) => s.id === id);
      return get(t_id).trashed !== null && get(p_id).pinned && get(k_id).added > before_states.get(k_id).added;
    });
    await check('the side counts', text($('.cleanup [data-count="trash"]')) === '1' && text($('.cleanup [data-count="pin"]')) === '1'
      && text($('.cleanup [data-count="keep"]')) === '1');
    for (let left = cands.length - 3; left > 0; left--) {
      key('ArrowRight', {}, document.body);
      await frame();
    }
    await check('the last card finishes the deck', text($('.cleanup h2')) === 'Прибирання завершено');
    key('ArrowLeft', { repeat: true }, document.body);
    await shoot4('cleanup-done', () => root.lang === 'en');
    mouse(button('Відмінити', $('.cleanup')));
    await expect_until('undo all puts every shot back as it was', async () => {
      const now = await shots();
      return cands.map((c) => c.id).every((id) => {
        const s = now.find((x) => x.id === id);
        const was = before_states.get(id);
        return s.trashed === null && s.pinned === was.pinned && s.added === was.added;
      });
    });
    await expect_until('and says so', () => text($('.toast')) === 'Прибирання відмінено — усе як було.');
    await check('the deck starts again', text($('.cleanup .reviewed')) === '0');
    key('Escape', {}, document.body);
    await expect_until('Esc leaves for the library', () => $('.cleanup') === null && $('.list') !== null);

    // ---- settings: a setting, the hotkey recorder, rules, report -----------------------------
    mouse($('.nav [data-view="settings"]'));
    await expect_until('the settings view', () => $('.settings') !== null);
    const settings_toasts = watch_toasts();
    mouse($('.settings [data-keep="30"]'));
    await expect_until('keep 30 days is saved', async () => (await settings()).keep_days === 30);
    await expect_until('saved toast', () => settings_toasts.some((t) => t === 'Налаштування збережено'));
    settings_toasts.stop();
    await shoot4('settings-general', () => text($('.settings h1')) === 'General');
    const cut_tabs = [];
    for (const lang of ['uk', 'en', 'de', 'es', 'fr', 'it']) {
      await look('light', lang);
      await until(() => root.lang === lang);
      await frame();
      for (const tab of $$('.settings .tab')) {
        const label = $('.tab-label', tab);
        const t = tab.getBoundingClientRect();
        const l = label.getBoundingClientRect();
        if (label.scrollWidth > label.clientWidth + 1 || l.right > t.right + 0.5 || l.bottom > t.bottom + 0.5) cut_tabs.push(`${lang}: ${text(label)}`);
      }
    }
    await look('light', '');
    await until(() => root.lang === 'uk');
    await check(`every settings tab's name shows whole (${cut_tabs.join('; ')})`, cut_tabs.length === 0);
    mouse($('.settings [data-tab="hotkeys"]'));
    await until(() => button('Змінити'));
    mouse(button('Змінити'));
    await frame();
    await check('recording', text($('.settings .pressing')) === 'Натисніть нове поєднання клавіш…');
    key('K', { code: 'KeyK', shiftKey: true }, document.body);
    await frame();
    await check('Shift+K is refused, recording goes on', text($('.settings .hk-error')).startsWith('Потрібна Ctrl або Alt') && $('.settings .pressing') !== null);
    key('k', { code: 'KeyK', ctrlKey: true, altKey: true }, document.body);
    await expect_until('Ctrl+Alt+K is set: recording ends and the toast names it', () =>
      $('.settings .pressing') === null && text($('.toast')).includes('Ctrl+Alt+K'));
    await check(`no error under the recorder (${text($('.settings .hk-error'))})`, text($('.settings .hk-error')) === '');
    await expect_until('the new hotkey is in the settings', async () => (await settings()).quick_hotkey === 'Ctrl+Alt+K');
    await frame();
    await shoot4('settings-hotkeys', () => text($('.settings h1')) === 'Hotkeys' || root.lang === 'en');
    mouse($('.settings [data-tab="ocr"]'));
    await frame();
    const langs = $$('.settings [data-ocr-lang]');
    await check(`recognition languages listed (${langs.length})`, langs.length > 0);
    await shoot('settings-ocr-light-uk');

    mouse($('.settings [data-tab="rules"]'));
    await expect_until('the rules tab with its ideas', () => text($('.rules')).includes('Ідеї для початку'));
    mouse(button('Додати правило'));
    await expect_until('a new empty rule asks for an application', () => text($('.rule .hint')) === 'Вкажіть програму — тоді правило запрацює.'
      && $('.rule .hint.warning') !== null);
    const value = $('.rule input.value');
    value.value = 'tele';
    value.dispatchEvent(new Event('blur'));
    await expect_until('then for an action', () => text($('.rule .hint')) === 'Виберіть хоча б одну дію: папку, тег або термін.');
    await check('an unfinished rule is not sent', (await b.call_backend('list_rules')).rules.length === 0);
    mouse($('.settings [data-tab="general"]'));
    await frame();
    mouse($('.settings [data-tab="rules"]'));
    await expect_until('the unfinished rule is still there after another tab', () => $$('.rule').length === 1
      && $('.rule input.value')?.value === 'tele' && text($('.rule .hint')) === 'Виберіть хоча б одну дію: папку, тег або термін.', 3000);
    choose($$('.rule select')[2], '7');
    await expect_until('choosing a keep time sends it', async () => {
      const r = (await b.call_backend('list_rules')).rules;
      return r.length === 1 && r[0].value === 'tele' && r[0].keep === 7;
    });
    const telegram = (await shots()).filter((s) => s.trashed === null && s.app.toLowerCase().includes('tele')).length;
    await check(`the match count (${text($('.rule .hint'))})`, text($('.rule .hint')).includes(String(telegram)));
    const tag = $('.rule input.tag');
    tag.value = '##месенджери';
    tag.dispatchEvent(new Event('blur'));
    await expect_until('a tag is stored without its number signs', async () => (await b.call_backend('list_rules')).rules[0].tag === 'месенджери');
    mouse(button('Застосувати', $('.rule')));
    await expect_until('applying the rule reports what changed', () => /^Правила змінили|^Усі скріни вже/.test(text($('.toast'))));
    await expect_until('the rule tagged the matching shots', async () =>
      (await shots()).filter((s) => s.trashed === null && s.app === 'Telegram').every((s) => s.tags.includes('месенджери')));
    await shoot4('settings-rules', () => text($('.settings h1')) === 'Rules' || root.lang === 'en');
    mouse(button('Видалити', $('.rule')));
    await expect_until('deleting saves the list without it', async () => (await b.call_backend('list_rules')).rules.length === 0);
    mouse(button('Скасувати', $('.toast')));
    await expect_until('undo puts it back and saves again', async () => (await b.call_backend('list_rules')).rules.length === 1);

    mouse($('.settings [data-tab="report"]'));
    await expect_until('the report tab', () => $('.report') !== null);
    type_into($('.report textarea.desc'), 'ab');
    mouse(button('Скласти звіт'));
    await expect_until('two letters are refused', () => text($('.report [role=alert]')) === 'Опишіть проблему хоча б кількома словами.'
      && $('.report textarea.short') !== null);
    type_into($('.report textarea.desc'), 'Кнопка копіювання не працює');
    mouse($('.report .tile'));
    await frame();
    await check('a picked shot counts', text($('.report .picked')) === 'Додано: 1 з 5');
    // The web view's version, which WebKitGTK's user agent does not name, comes
    // from the core; the script finds the same line in the archive.
    await expect_until('the preview names the web view\'s version', () =>
      /^WebKitGTK: \d+\.\d+\.\d+$/m.test($('.report .preview')?.textContent ?? ''));
    await log(`report-webview ${/^WebKitGTK: .*$/m.exec($('.report .preview')?.textContent ?? '')?.[0] ?? ''}`);
    await shoot4('settings-report', () => text($('.settings h1')).startsWith('Report'));
    mouse(button('Скласти звіт'));
    await expect_until('the report is made', () => text($('.report h2')) === 'Звіт готовий');
    await check(`with the picture (${text($('.report .result-info'))})`, text($('.report .result-info')).endsWith('картинок: 1'));
    await shoot('settings-report-done-light-uk');
    mouse(button('Новий звіт'));
    await expect_until('a new report starts empty', () => $('.report textarea.desc')?.value === '');

    // An error toast's report action prefills the description.
    await b.call_backend('test_emit', { event: 'capture-error', payload: 'ERR:copy|test', delay_ms: 0 });
    await expect_until('an error toast offers a report', () => button('Повідомити', $('.toast')) !== undefined);
    mouse(button('Повідомити', $('.toast')));
    await expect_until('the report is prefilled with the error', () =>
      ($('.report textarea.desc')?.value ?? '').startsWith('Програма показала: «'));

    // ---- a blurred copy saved in a folder the copy is not in ----------------------------------
    await b.call_backend('test_emit', { event: 'open-view', payload: 'all', delay_ms: 0 });
    const folder = await b.call_backend('create_folder', { name: 'Рахунки', color: '' });
    await b.call_backend('add_to_folder', { ids: [doc.id], folder: folder.id });
    await b.call_backend('test_emit', { event: 'library-changed', payload: null, delay_ms: 0 });
    await until(() => $('.nav [data-folder="Рахунки"]') !== null && $('.list') !== null);
    mouse($('.nav [data-folder="Рахунки"]'));
    await expect_until('the folder lists its one shot', () => $$('.card').length === 1 && $(`.card[data-id="${doc.id}"]`) !== null);
    mouse($(`.card[data-id="${doc.id}"]`));
    await frame();
    key('Enter', {}, document.body);
    await until(() => $('.viewer') !== null);
    key('b', {}, document.body);
    await frame();
    // Another area than the first copy's, on the viewer's new stage.
    const folder_stage = $('.viewer .stage');
    pointer(folder_stage, 'pointerdown', ...at(0.03, 0.15));
    pointer(folder_stage, 'pointermove', ...at(0.45, 0.2));
    pointer(folder_stage, 'pointerup', ...at(0.45, 0.2));
    await frame();
    const ids_folder = new Set((await shots()).map((s) => s.id));
    const folder_toasts = watch_toasts();
    key('Enter', {}, document.body);
    await until(() => $('.viewer .blurbar') === null || $('.toast.error') !== null);
    const copy = (await shots()).find((s) => !ids_folder.has(s.id));
    await check(`the copy made in the folder is a new shot outside it (${copy?.folders})`, copy !== undefined && !copy.folders.includes(folder.id));
    await expect_until('the viewer shows the copy, not the original', () => copy && $('.viewer img.picture')
      && picture_of(painted($('.viewer img.picture')), copy));
    await check(`with the list of every shot behind it (${text($('.list h1'))})`, text($('.list h1')) === 'Усі скріни');
    await expect_until('and the toast says where it is shown', () =>
      folder_toasts.some((t) => t.startsWith('Копію з розмиттям збережено й показано в розділі «Усі скріни»')));
    folder_toasts.stop();
    await shoot('viewer-blurred-folder-light-uk');
    key('Escape', {}, document.body);
    await expect_until('closing the viewer leaves the copy selected', () => $('.viewer') === null
      && $(`.card.selected[data-id="${copy?.id}"]`) !== null);
    await log('done');
    await b.call_backend('quit_app');
    return;
  }

  // ======================================================================================
  // Every view at the smallest window, 960 × 600, in all six languages: no
  // text is cut or wrapped out of its control, and every menu lies inside the
  // window (at 1440 × 900 too). Screenshots in both themes, three languages.
  if (PROBE.mode === 'fit') {
    const LANGS = ['uk', 'en', 'de', 'es', 'fr', 'it'];
    // The user's own data may be cut by design: shot titles and file names.
    // (A cut path counts as shown when its tooltip holds it.)
    const DATA = '.card .foot, .details .title, .details .file, .viewer .name, .cleanup .card, .report .tile';
    const sized = async (width, height) => {
      await b.call_backend('test_window_size', { label: 'main', width, height });
      await expect_until(`the window is ${width} × ${height}`, () => innerWidth === width && innerHeight === height);
      await frame();
    };
    const in_lang = async (lang) => {
      await look('light', lang);
      await until(() => root.lang === lang);
      await frame();
    };
    // Each step shows a view; every language is looked at in it.
    const cut = new Map();
    const look_at = async (what, show, where = () => document.body) => {
      for (const lang of LANGS) {
        await in_lang(lang);
        if (show) await show();
        await frame();
        for (const c of cut_texts(where(), DATA)) cut.set(`${what}: ${c}`, new Set([...(cut.get(`${what}: ${c}`) ?? []), lang]));
      }
    };
    const fits = async (what) => {
      const mine = [...cut].filter(([k]) => k.startsWith(what + ':')).map(([k, langs]) => `${k.slice(what.length + 2)} [${[...langs].join(' ')}]`);
      await check(`${what} fits at 960 × 600 in six languages (${mine.length} cut${mine.length ? ': ' + mine.join('; ') : ''})`, mine.length === 0);
    };
    const shots_of = async (name) => {
      for (const [theme, lang] of [['light', 'uk'], ['dark', 'uk'], ['light', 'en'], ['dark', 'en'], ['light', 'de'], ['dark', 'de']]) {
        await look(theme, lang);
        await until(() => root.dataset.theme === theme && root.lang === lang);
        await shoot(`${name}-${innerWidth}-${theme}-${lang}`);
      }
      await look('light', '');
      await until(() => root.dataset.theme === 'light' && root.lang === 'uk');
    };
    const escape = async () => {
      key('Escape', {}, document.body);
      document.body.dispatchEvent(new MouseEvent('click', { bubbles: true, clientX: 1, clientY: 300 }));
      await frame();
    };
    // A menu opened by a right click at the point, all of it in the window.
    const right_click = async (el, x, y) => {
      el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: x, clientY: y }));
      await until(() => $('.flyout'));
      await frame();
      return $('.flyout');
    };
    const menu_box = (m) => { const r = m.getBoundingClientRect(); return `${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.width)}×${Math.round(r.height)}`; };

    // Blur mode, in German: nothing the user may blur is out of reach. An area
    // is drawn by a press where a real one would land (what lies at that
    // point), and removed by a click at the middle of its ×, which must be the
    // × itself there.
    const stage_box = () => $('.viewer .stage').getBoundingClientRect();
    const draw_area = async (from, to) => {
      const before = $$('.viewer .area').length;
      pointer(document.elementFromPoint(...from), 'pointerdown', ...from);
      pointer($('.viewer .stage'), 'pointermove', ...to);
      pointer($('.viewer .stage'), 'pointerup', ...to);
      await frame();
      return $$('.viewer .area').length === before + 1 ? $$('.viewer .area').pop() : null;
    };
    const remove_area = async (what) => {
      const buttons = $$('.viewer .remove');
      const x = buttons.pop();
      const r = x?.getBoundingClientRect();
      const at = r ? [r.left + r.width / 2, r.top + r.height / 2] : [0, 0];
      const hit = document.elementFromPoint(...at);
      const s = stage_box();
      await check(`${what}: its × is what lies at its middle, in the stage (${hit ? hit.tagName.toLowerCase() + '.' + [...hit.classList].filter((c) => !c.startsWith('svelte-')).join('.') : 'nothing'} at ${at.map(Math.round).join(', ')})`,
        x !== undefined && x.contains(hit) && r.left >= s.left && r.top >= s.top && r.right <= s.right && r.bottom <= s.bottom);
      const count = $$('.viewer .area').length;
      if (hit) for (const type of ['pointerdown', 'pointerup', 'click']) {
        hit.dispatchEvent(new (type === 'click' ? MouseEvent : PointerEvent)(type, { bubbles: true, cancelable: true, button: 0, pointerId: 1, clientX: at[0], clientY: at[1] }));
      }
      await frame();
      await check(`${what}: a click there removes the area`, $$('.viewer .area').length === count - 1);
    };
    const blur_reach = async () => {
      await in_lang('de');
      const where = `${innerWidth} × ${innerHeight}, de`;
      // The page of text: a picture at screen size, as most are.
      key('Home', {}, document.body);
      for (let i = 0; i < 40 && !text($('.viewer .title .caption')).includes('1920×1080'); i++) {
        key('ArrowRight', {}, document.body);
        await frame();
      }
      await expect_until(`${where}: the page of text in blur mode`, () => $('.viewer .blurbar')
        && text($('.viewer .title .caption')).includes('1920×1080') && $('.viewer img.picture')?.naturalWidth === 1920);
      const pic = $('.viewer img.picture').getBoundingClientRect();
      const s = stage_box();
      const bar = $('.viewer .blurbar').getBoundingClientRect();
      const top = Math.max(pic.top, s.top);
      await check(`${where}: the blur bar lies above the picture (bar ${Math.round(bar.top)}–${Math.round(bar.bottom)}, picture from ${Math.round(top)})`,
        bar.bottom <= top + 0.5);
      // From the picture's top middle, where the bar lay over it (from 12 px
      // below the stage's top).
      const from = [pic.left + pic.width / 2, top + 24];
      const to = [from[0] + 140, from[1] + 36];
      const a = (await draw_area(from, to))?.getBoundingClientRect();
      await check(`${where}: an area dragged from the picture's top middle is drawn where dragged (${a ? [a.left - from[0], a.top - from[1], a.right - to[0], a.bottom - to[1]].map(Math.round).join(', ') : 'none'}; ${text($('.viewer .blurbar'))})`,
        a !== undefined && [a.left - from[0], a.top - from[1], a.right - to[0], a.bottom - to[1]].every((d) => Math.abs(d) < 1.5)
          && text($('.viewer .blurbar')).startsWith('Bereiche: 1 '));
      await remove_area(`${where}, the area at the top middle`);
      // At the picture's top-right corner.
      const corner = await draw_area([pic.right - 120, top + 30], [pic.right + 40, top - 40]);
      await check(`${where}: an area at the picture's top-right corner`, corner !== null);
      if (corner) await remove_area(`${where}, the area at the top-right corner`);
      // Zoomed in: an area running past the stage's top-right corner, and one
      // whose corner would lie under the zoom bar.
      for (let i = 0; i < 30 && !($('.viewer img.picture').getBoundingClientRect().width > stage_box().width + 200
        && $('.viewer img.picture').getBoundingClientRect().height > stage_box().height + 200); i++) {
        key('+', {}, document.body);
        await frame();
      }
      const z = stage_box();
      const past = await draw_area([z.left + z.width / 2, z.top + z.height / 2], [z.right + 60, z.top - 60]);
      await check(`${where}: zoomed in, an area past the stage's top-right corner`, past !== null && past.getBoundingClientRect().right > z.right);
      if (past) await remove_area(`${where}, zoomed in, the area past the corner`);
      const zb = $('.viewer .zoombar').getBoundingClientRect();
      const low = await draw_area([zb.left - 90, z.bottom - 4], [zb.right - 20, zb.top + 8]);
      await check(`${where}: zoomed in, an area with its corner under the zoom bar`, low !== null);
      if (low) await remove_area(`${where}, zoomed in, the area under the zoom bar`);
      key('0', { ctrlKey: true, code: 'Digit0' }, document.body);
      await frame();
    };
    // Blur mode with an area from the picture's top edge over its heading, in
    // three languages; in German beside the text pane too.
    const blur_shots = async () => {
      const pic = $('.viewer img.picture').getBoundingClientRect();
      const top = Math.max(pic.top, stage_box().top);
      await draw_area([pic.left + pic.width * 0.03, top + 1], [pic.left + pic.width * 0.5, pic.top + pic.height * 0.13]);
      for (const lang of ['en', 'de', 'it']) {
        await in_lang(lang);
        await shoot(`viewer-blur-area-${innerWidth}-light-${lang}`);
      }
      await in_lang('de');
      key('t', {}, document.body);
      await until(() => $('.viewer .panel'));
      await shoot(`viewer-blur-text-${innerWidth}-light-de`);
      key('t', {}, document.body);
      key('z', { ctrlKey: true, code: 'KeyZ' }, document.body);
      await in_lang('uk');
    };

    await until(() => $('.nav [data-view="all"]'));
    mouse($('.nav [data-view="all"]'));
    await expect_until('cards drawn', () => $$('.card').length > 0);

    // ---- the shot menu at the default size: a card of the second row ----------------
    await check(`the default window (${innerWidth} × ${innerHeight})`, innerWidth === 1440 && innerHeight === 900);
    const second_row = () => {
      const cards = $$('.card');
      const first_top = cards[0].getBoundingClientRect().top;
      return cards.find((c) => c.getBoundingClientRect().top > first_top + 10);
    };
    for (const lang of LANGS) {
      await in_lang(lang);
      const card = second_row();
      const r = card.getBoundingClientRect();
      const menu = await right_click(card, r.left + r.width / 2, r.bottom - 8);
      await check(`${lang}: the shot menu of a second-row card lies inside the window (${menu_box(menu)})`, inside_window(menu));
      if (lang === 'en') await shots_of('shot-menu');
      await escape();
    }

    await sized(960, 600);
    // ---- the list, its tabs, the selection bar, the trash --------------------------
    await look_at('the list', async () => { mouse($('.nav [data-view="all"]')); });
    await shots_of('list');
    for (const tab of ['text', 'receipts', 'chats', 'errors']) {
      await look_at('the list', async () => { mouse($$('.list .tab')[['all', 'text', 'receipts', 'chats', 'errors'].indexOf(tab)]); });
    }
    mouse($$('.list .tab')[0]);
    await look_at('the selection bar', async () => {
      if (!$('.list .picked')) mouse($$('.list .actions > .btn').find((x) => !x.classList.contains('danger')));
      await until(() => $('.list .picked'));
    });
    await shots_of('selection');
    await escape();
    await look_at('the trash', async () => { mouse($('.nav [data-view="trash"]')); });
    mouse($('.nav [data-view="all"]'));
    await fits('the list');
    await fits('the selection bar');
    await fits('the trash');

    // ---- menus at 960 × 600 -----------------------------------------------------
    const menus = [];
    const menu_check = async (what, open) => {
      for (const lang of LANGS) {
        await in_lang(lang);
        const m = await open();
        if (!m) { menus.push(`${what} ${lang}: not opened`); continue; }
        await frame();
        if (!inside_window(m)) menus.push(`${what} ${lang}: at ${menu_box(m)}`);
        for (const c of cut_texts(m)) cut.set(`menus: ${what}: ${c}`, new Set([...(cut.get(`menus: ${what}: ${c}`) ?? []), lang]));
        await escape();
      }
      await log(`info looked at ${what}`);
    };
    const last_card = () => $$('.card').filter((c) => c.getBoundingClientRect().bottom < innerHeight).pop();
    await menu_check('the shot menu at the bottom right card', async () => {
      const c = last_card();
      const r = c.getBoundingClientRect();
      return right_click(c, r.right - 4, r.bottom - 4);
    });
    await menu_check('the sort menu', async () => { mouse($('.list [aria-haspopup=menu]')); return until(() => $('.sort-menu')).then(() => $('.sort-menu')); });
    await menu_check('the language menu', async () => { mouse($('.tools .lang')); return until(() => $('.lang-menu')).then(() => $('.lang-menu')); });
    await menu_check('the folder menu', async () => {
      const f = $('.nav [data-folder]');
      const r = f.getBoundingClientRect();
      return right_click(f, r.left + 20, r.top + 10);
    });
    // The picker that the shot menu's entry at `item` opens.
    const picker_from_menu = async (item) => {
      const c = last_card();
      const r = c.getBoundingClientRect();
      const m = await right_click(c, r.right - 4, r.bottom - 4);
      $$('.item', m)[item].click();
      await until(() => $('.picker'));
      return $('.picker');
    };
    await menu_check('the folder picker from the shot menu', () => picker_from_menu(7));  // "Add to a folder…"
    await menu_check('the tag picker from the shot menu', () => picker_from_menu(8));  // "Add a tag…"
    await check(`every menu lies inside the window (${menus.join('; ')})`, menus.length === 0);
    await fits('menus');
    {
      const c = last_card();
      const r = c.getBoundingClientRect();
      await right_click(c, r.right - 4, r.bottom - 4);
      await shots_of('shot-menu');
      await escape();
    }

    // ---- the viewer: plain, with its text pane, blurring ------------------------------
    mouse($$('.card')[0]);
    await frame();
    key('Enter', {}, document.body);
    await until(() => $('.viewer'));
    await look_at('the viewer', null, () => $('.viewer'));
    await shots_of('viewer');
    key('t', {}, document.body);
    await frame();
    await look_at('the viewer', null, () => $('.viewer'));
    // Region mode beside the text pane: its hint bar shares the narrower stage.
    key('a', {}, document.body);
    await expect_until('region mode beside the text pane', () => $('.viewer .bar.top') && $('.viewer .panel'));
    await look_at('the viewer', null, () => $('.viewer'));
    await shots_of('viewer-region');
    {
      // The hint lies over the stage (the picture keeps its place as region
      // mode opens): a press under it starts a box, and it steps aside from a
      // pointer near it, so the text under it shows.
      const h = $('.viewer .bar.top').getBoundingClientRect();
      const at = [h.left + h.width / 2, h.top + h.height / 2];
      pointer($('.viewer .stage'), 'pointermove', ...at, { buttons: 0 });
      await frame();
      await check('the region hint steps aside from a pointer over it', $('.viewer .bar.top.aside') !== null);
      pointer(document.elementFromPoint(...at), 'pointerdown', ...at);
      await frame();
      await check('a press under the region hint starts a box', $('.viewer .region') !== null);
      pointer($('.viewer .stage'), 'pointerup', ...at);
      $('.viewer .stage').dispatchEvent(new PointerEvent('pointerleave', { clientX: at[0], clientY: 0 }));
      await frame();
      await check('and comes back when the pointer leaves', $('.viewer .bar.top:not(.aside)') !== null && $('.viewer .region') === null);
    }
    key('Escape', {}, document.body);
    await expect_until('region mode left', () => !$('.viewer .bar.top') && $('.viewer'));
    key('t', {}, document.body);
    key('b', {}, document.body);
    await frame();
    await look_at('the viewer', null, () => $('.viewer'));
    await shots_of('viewer-blur');
    await blur_reach();
    await blur_shots();
    key('Escape', {}, document.body);
    key('Escape', {}, document.body);
    await until(() => !$('.viewer'));
    await fits('the viewer');

    // ---- the weekly clean-up ------------------------------------------------------
    mouse($('.nav [data-view="cleanup"]'));
    await until(() => $('.cleanup'));
    await look_at('the clean-up');
    await shots_of('cleanup');
    await fits('the clean-up');
    key('Escape', {}, document.body);
    await until(() => !$('.cleanup'));

    // ---- a dialog ---------------------------------------------------------------------
    mouse($('.nav [data-view="trash"]'));
    await frame();
    await look_at('the purge dialog', async () => {
      if (!$('.dialog')) mouse($('.list .btn.danger'));
      await until(() => $('.dialog'));
    }, () => $('.dialog'));
    await fits('the purge dialog');
    key('Escape', {}, document.body);

    // ---- settings, every tab ------------------------------------------------------------
    mouse($('.nav [data-view="settings"]'));
    await until(() => $('.settings'));
    for (const tab of $$('.settings [data-tab]').map((t) => t.dataset.tab)) {
      await look_at(`settings: ${tab}`, async () => {
        mouse($(`.settings [data-tab="${tab}"]`));
        await frame();
        // Two new rules, empty, show the placeholders of an application and of words.
        if (tab === 'rules' && !$('.rule')) {
          await until(() => $('.rules .ideas'));  // the stored rules read (none)
          mouse($('.rules .add .btn'));
          await until(() => $$('.rule').length === 1);
          await frame();  // a rule's id is the time it was made
          mouse($('.rules .add .btn'));
          await until(() => $$('.rule').length === 2);
          choose($$('.rule')[1].querySelector('select'), 'text');
          await until(() => $$('.rule input.value').length === 2 && !$$('.rule input.value')[1].hasAttribute('list'));
        }
      });
      if (['folders', 'general', 'hotkeys', 'rules'].includes(tab)) await shots_of(`settings-${tab}`);
      if (tab === 'rules') {
        await look('light', 'it');
        await until(() => root.lang === 'it');
        await shoot(`settings-rules-${innerWidth}-light-it`);
      }
    }
    for (const tab of $$('.settings [data-tab]').map((t) => t.dataset.tab)) await fits(`settings: ${tab}`);

    // ---- the first-run wizard, every step ------------------------------------------------
    mouse($('.settings [data-tab="folders"]'));
    await frame();
    await in_lang('uk');
    mouse(button('Пройти перший запуск ще раз'));
    await expect_until('the wizard again', () => $('.wizard'));
    for (const step of [1, 2, 3]) {
      await look_at(`the wizard, step ${step}`, () => until(() => $('.wizard h1')));
      await shots_of(`wizard-${step}`);
      await fits(`the wizard, step ${step}`);
      if (step < 3) {
        mouse($('.wizard .btn.accent'));
        await frame();
      }
    }
    mouse($('.wizard .btn.accent'));
    await until(() => !$('.wizard'));

    // ---- the changed views at the default size, for the eye ----------------------------------
    await sized(1440, 900);
    await until(() => $('.nav [data-view="all"]'));
    mouse($('.nav [data-view="all"]'));
    await until(() => $$('.card').length > 0);
    await shots_of('list');
    mouse($$('.card')[0]);
    await frame();
    key('Enter', {}, document.body);
    await until(() => $('.viewer'));
    await shots_of('viewer');
    key('b', {}, document.body);
    await expect_until('blur mode at 1440 × 900', () => $('.viewer .blurbar'));
    await blur_reach();
    await blur_shots();
    key('Escape', {}, document.body);
    key('Escape', {}, document.body);
    await until(() => !$('.viewer'));
    mouse($('.nav [data-view="settings"]'));
    await until(() => $('.settings'));
    mouse($('.settings [data-tab="folders"]'));
    await frame();
    await shots_of('settings-folders');
    mouse($('.settings [data-tab="about"]'));
    await frame();
    await shots_of('settings-about');
    await log('done');
    await b.call_backend('quit_app');
    return;
  }

  // ======================================================================================
  if (PROBE.mode === 'wizard-none' || PROBE.mode === 'wizard-places') {
    await expect_until('the first-run wizard shows', () => $('.wizard') !== null);
    const with_places = PROBE.mode === 'wizard-places';
    if (!with_places) {
      mouse($('.wizard [data-lang="en"]'));
      await expect_until('English applies at once', () => root.lang === 'en' && text($('.wizard h1')) !== 'Виберіть мову програми');
      await shoot('wizard-1-light-en');
      // The theme button saves the settings, whose stored language is still
      // the system's: the language on screen stays.
      let echoed = null;
      const stop_echo = await b.on_backend_event('settings-changed', (e) => { echoed = e.payload?.theme ?? echoed; });
      mouse($$('.tools > .tool')[0]);
      await until(() => echoed === 'dark');
      await frame();
      await check(`the wizard keeps English through a theme change (${root.lang}, ${root.dataset.theme})`,
        root.lang === 'en' && root.dataset.theme === 'dark' && text($('.wizard h1')) !== 'Виберіть мову програми');
      await shoot('wizard-1-dark-en');
      mouse($$('.tools > .tool')[0]);
      await until(() => echoed === 'light');
      stop_echo();
      mouse($('.wizard [data-lang="uk"]'));
      await until(() => root.lang === 'uk');
      await shoot('wizard-1-light-uk');
    }
    mouse(button('Далі'));
    await expect_until('step 2 counts the screenshots', () => $$('.wizard .place').length > 0);
    const row = $$('.wizard .place').find((r) => text(r).includes('Screenshots'));
    await check(`the screenshots folder is offered and ticked (${text(row)})`, row && $('input', row).checked && text(row).includes('3 скріни'));
    await check(`the total (${text($('.wizard .total'))})`, text($('.wizard .total')).includes('3 скріни'));
    if (!with_places) {
      await shoot('wizard-2-light-uk');
      await look('dark', 'en');
      await until(() => root.dataset.theme === 'dark' && root.lang === 'en');
      await shoot('wizard-2-dark-en');
      await look('light', '');
      await until(() => root.dataset.theme === 'light' && root.lang === 'uk');
      for (const r of $$('.wizard .place input:checked')) r.click();
      await frame();
      await check('nothing ticked: the total is 0', text($('.wizard .total')).includes('0 скрінів'));
    }
    mouse(button('Далі'));
    await expect_until('step 3', () => $('.wizard .tiles') !== null);
    mouse(button('30 днів', $('.wizard .tiles')));
    if (!with_places) {
      await shoot('wizard-3-light-uk');
      await look('dark', 'uk');
      await until(() => root.dataset.theme === 'dark');
      await shoot('wizard-3-dark-uk');
      await look('light', '');
      await until(() => root.dataset.theme === 'light');
    }
    // The import's own toast soon replaces the one that announces it: both are kept.
    const start_toasts = watch_toasts();
    mouse(button('Почати'));
    await expect_until('the library shows', () => $('.wizard') === null && $('.list') !== null);
    if (with_places) {
      await expect_until('the import starts', () => start_toasts.some((t) => t.startsWith('Готово! Додаємо старі скріни')));
      start_toasts.stop();
      await expect_until('the chosen folder is imported', async () => (await shots()).length === 3);
    } else {
      start_toasts.stop();
      await expect_until('ready without an import', () => text($('.toast')) === 'Готово! Нові скріни з’являтимуться тут самі.');
      await expect_until('the import is recorded as offered', async () => (await settings()).imported_once === true);
      // No other toast for a while; the ready toast may end meanwhile on a slow machine.
      const ready_toast = 'Готово! Нові скріни з’являтимуться тут самі.';
      const later_toasts = watch_toasts();
      await sleep(1500);
      later_toasts.stop();
      await check('the ready toast stays (the empty import is not announced)', later_toasts.seen.every((t) => t === ready_toast));
      await check('nothing was imported', (await shots()).length === 0);
      const s = await settings();
      await check('the choices are saved', s.first_run_done === true && s.keep_days === 30);
      // A setting changed in the settings view, to be found after the restart.
      mouse($('.nav [data-view="settings"]'));
      await until(() => $('.settings [data-theme-choice="dark"]'));
      mouse($('.settings [data-theme-choice="dark"]'));
      await expect_until('dark theme saved', async () => (await settings()).theme === 'dark');
    }
    await log('done');
    await b.call_backend('quit_app');
    return;
  }

  // ======================================================================================
  if (PROBE.mode === 'restart') {
    await check('no wizard after the first run', $('.wizard') === null);
    await expect_until('the saved theme applies', () => root.dataset.theme === 'dark');
    const s = await settings();
    await check('the settings are kept', s.theme === 'dark' && s.keep_days === 30 && s.first_run_done === true);
    await sleep(3000);
    await check('no import of the default places against the choice', (await shots()).length === 0);
    await log('done');
    await b.call_backend('quit_app');
  }
})().catch((e) => check(`probe error ${e} ${e?.stack ?? ''}`, false));
