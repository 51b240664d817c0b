// Probe for the page's end-to-end test (scripts/test-page-window.sh), injected
// into both windows in test runs. The script prepends `const PROBE = {thumbs}`.
// It works the page as a user would (clicks, keys, menus), checks what the
// page shows against what the core holds, and writes one line per finding:
// "ok ..." or "fail ...". "shoot NAME" asks the script for a screenshot; the
// script answers by putting shoot-NAME.png into the thumbnail folder.
(async () => {
  const b = await page_bridge();
  const label = window.__mirelanta.label;
  const log = log_window;  // every line starts with the window's label

  const mouse = (el, type = 'click', o = {}) => {
    const r = el.getBoundingClientRect();
    el.dispatchEvent(new MouseEvent(type, {
      bubbles: true, cancelable: true, button: type === 'contextmenu' ? 2 : 0,
      clientX: r.left + 10, clientY: r.top + 10, ...o,
    }));
  };

  await until(() => document.documentElement.dataset.ready === 'true');

  // The list the page reads from the shot table is what list_shots answers,
  // field for field and in order (asked again while the library is still busy).
  const same_list = (when) => expect_until(`the shot table gives list_shots ${when}`, async () => {
    const table = JSON.stringify(await b.list_shots());
    return table === JSON.stringify(await b.call_backend('list_shots'));
  });

  if (label === 'main') {
    watch_pictures();
    // ---- start -----------------------------------------------------------
    await expect_until('cards drawn after start', () => $$('.card').length > 0 || text($('.empty')) !== '');
    const root = document.documentElement;
    await check(`language uk from the desktop (${root.lang})`, root.lang === 'uk');
    await check(`light theme (${root.dataset.theme})`, root.dataset.theme === 'light');
    await check('view today at start', text($('.list h1')) === 'Сьогодні');
    await check('the first shot is selected', $('.details') !== null && $$('.card.selected').length === 1);

    // ---- views and tabs ----------------------------------------------------
    const all = await shots();
    const live = all.filter((s) => s.trashed === null);
    for (const view of ['all', 'week', 'pinned', 'trash', 'new', 'today']) {
      mouse($(`.nav [data-view="${view}"]`));
      await frame();
      const shown = $$('.card').length;
      const count = Number(text($(`.nav [data-view="${view}"] .count`)) || 0);
      await check(`view ${view}: ${shown} cards, navigation says ${count}`, shown === count);
    }
    await same_list('at start');
    mouse($('.nav [data-view="all"]'));
    await frame();
    await check(`view all holds every shot not in the trash (${live.length})`, $$('.card').length === live.length);
    await check('day headings in view all', $$('.day h2').map(text).includes('Вчора'));
    mouse(button('З текстом'));
    await frame();
    await check('tab text', $$('.card').length === live.filter((s) => s.has_text).length && $$('.card').length > 0);
    mouse(button('Усі'));
    await frame();
    await shoot('library-light-uk');

    // ---- search ------------------------------------------------------------
    const search = $('.bar input[type=search]');
    type_into(search, 'презентацію');
    await expect_until('search by recognised text finds the shot', () => $$('.card').length === 1);
    const found = await shot($('.card').dataset.id);
    await check('found through its text, not its title', found && !String(found.title ?? '').includes('презентацію'));
    type_into(search, 'firefox');
    await expect_until('search by application', () => $$('.card').length === live.filter((s) => s.app === 'Firefox').length);
    key('Escape', {}, search);
    await frame();
    await check('Esc in the search box empties it', search.value === '' && $$('.card').length === live.length);

    // ---- selection -----------------------------------------------------------
    let cards = $$('.card');
    mouse(cards[0]);
    mouse(cards[2], 'click', { shiftKey: true });
    await frame();
    await check('Shift picks the range', text($('.picked')) === 'Вибрано: 3' && $$('.card.picked').length === 3);
    mouse(cards[1], 'click', { ctrlKey: true });
    await frame();
    await check('Ctrl toggles one', $$('.card.picked').length === 2 && !cards[1].classList.contains('picked'));
    key('Escape', {}, document.body);
    await frame();
    await check('Esc ends selection mode', $$('.card.picked').length === 0 && $('.details') !== null);

    // ---- the details preview belongs to the selected shot ---------------------------
    // Each frame while the selection changes: the preview never shows another
    // shot's picture under the selected one's title. A new shot is selected as
    // it arrives, with a thumbnail the page has not loaded yet (a screenshot file
    // of this probe's, which it only ever asked for with a query), then a card.
    const newcomer = { ...live[0], id: 'e2e0000000000901', source: 'clipboard', ts: Date.now(), thumb: `${PROBE.thumbs}/shoot-library-light-uk.png` };
    const by_id = new Map([...all, newcomer].map((s) => [s.id, s]));
    const strangers = [];
    let looked = 0;
    const look_at_preview = async (frames, done = () => false) => {
      for (let f = 0; f < frames; f++) {
        await raf();
        looked++;
        const img = $('.details .preview img');
        const id = $('.card.selected')?.dataset.id;
        const src = img ? painted(img) : '';
        if (src && !picture_of(src, by_id.get(id))) strangers.push(`${id}: ${src.slice(-32)}`);
        if (done()) return;
      }
    };
    mouse($$('.card')[1]);
    await look_at_preview(5);
    await b.call_backend('test_emit', { event: 'shot-added', payload: newcomer, delay_ms: 0 });
    await look_at_preview(300, () => $('.card.selected')?.dataset.id === newcomer.id
      && picture_of(painted($('.details .preview img')), newcomer));
    mouse($$('.card')[2]);
    await look_at_preview(5);
    await check(`the details preview shows the selected shot's picture only (${looked} frames${strangers.length ? ', ' + strangers[0] : ''})`,
      strangers.length === 0 && looked > 10);
    await b.call_backend('test_emit', { event: 'library-changed', payload: null, delay_ms: 0 });
    await expect_until('the new shot goes with a reload', () => $(`.card[data-id="${newcomer.id}"]`) === null);

    // ---- an application filter's caption --------------------------------------------
    const app_entry = $('.nav [data-app]');
    mouse(app_entry);
    await frame();
    await check(`the filtered list's caption (${text($('.list .caption'))})`,
      / скрін\S* · скріни з цієї програми$/.test($('.list .titles .caption').textContent));
    await shoot('library-app-light-uk');
    await b.call_backend('test_emit', { event: 'settings-changed', payload: { theme: 'dark' }, delay_ms: 0 });
    await until(() => root.dataset.theme === 'dark');
    await shoot('library-app-dark-uk');
    await b.call_backend('test_emit', { event: 'settings-changed', payload: { theme: 'light' }, delay_ms: 0 });
    await until(() => root.dataset.theme === 'light');
    mouse(app_entry);
    await frame();

    // ---- pin -----------------------------------------------------------------
    cards = $$('.card');
    const target = cards.map((c) => live.find((s) => s.id === c.dataset.id)).find((s) => !s.pinned && !s.folders.length && !s.tags.length);
    mouse($(`.card[data-id="${target.id}"]`));
    await frame();
    const pin_toasts = watch_toasts();
    mouse(button('Закріпити', $('.details')));
    await expect_until('pin from the details pane', async () => (await shot(target.id)).pinned);
    await expect_until('pin toast', () => pin_toasts.some((t) => t.startsWith('Закріплено')));
    pin_toasts.stop();

    // ---- trash and undo --------------------------------------------------------
    await frame();
    mouse($(`.card[data-id="${target.id}"]`));
    key('Delete', {}, document.body);
    await expect_until('Delete moves the selected shot to the trash', async () => (await shot(target.id)).trashed !== null);
    await expect_until('the trash toast offers undo', () => button('Скасувати', $('.toast') ?? document.body) !== undefined);
    mouse(button('Скасувати', $('.toast')));
    await expect_until('undo brings it back, pinned again', async () => {
      const s = await shot(target.id);
      return s.trashed === null && s.pinned;
    });

    // ---- folders and tags through the picker -----------------------------------
    await expect_until('the card is back', () => $(`.card[data-id="${target.id}"]`) !== null);
    mouse($(`.card[data-id="${target.id}"]`), 'contextmenu');
    await expect_until('shot menu', () => $('.flyout[role=menu]') !== null);
    mouse(button('Додати в папку…'));
    await expect_until('folder picker', () => $('.picker') !== null);
    mouse(button('Проєкти', $('.picker')));
    await expect_until('added to the folder through the picker', async () => (await shot(target.id)).folders.includes(1));
    mouse($(`.card[data-id="${target.id}"]`), 'contextmenu');
    await until(() => button('Додати в папку…'));
    mouse(button('Додати в папку…'));
    await until(() => $('.picker input'));
    type_into($('.picker input'), 'Звіти');
    key('Enter', {}, $('.picker input'));
    await expect_until('a new folder made in the picker holds the shot', async () => {
      const f = (await b.call_backend('list_folders')).find((x) => x.name === 'Звіти');
      return f && (await shot(target.id)).folders.includes(f.id);
    });
    mouse($(`.card[data-id="${target.id}"]`), 'contextmenu');
    await until(() => button('Додати тег…'));
    mouse(button('Додати тег…'));
    await until(() => $('.picker input'));
    type_into($('.picker input'), '#РОБОТА');
    await frame();
    await check('a known tag typed in other case offers no new tag', !$('.picker .create'));
    key('Enter', {}, $('.picker input'));
    await expect_until('the tag is stored in its known form', async () => (await shot(target.id)).tags.includes('робота'));
    key('Escape', {}, $('.picker input'));
    await frame();
    await check('Esc closes the picker', !$('.picker'));

    // ---- rename a folder inline ------------------------------------------------
    await expect_until('new folder listed', () => $('.nav [data-folder="Звіти"]') !== null);
    mouse($('.nav [data-folder="Звіти"]'), 'contextmenu');
    await until(() => button('Перейменувати'));
    mouse(button('Перейменувати'));
    await until(() => $('.nav input.inline'));
    $('.nav input.inline').value = 'Звіти за рік';
    key('Enter', {}, $('.nav input.inline'));
    await expect_until('folder renamed inline', async () =>
      (await b.call_backend('list_folders')).some((f) => f.name === 'Звіти за рік'));
    await expect_until('renamed folder shown', () => $('.nav [data-folder="Звіти за рік"]') !== null);

    // ---- a burst of new shots ------------------------------------------------------
    const fake = (i) => ({ ...live[0], id: `e2e${String(i).padStart(13, '0')}`, source: 'import', ts: Date.now() });
    for (let i = 0; i < 200; i++) b.call_backend('test_emit', { event: 'shot-added', payload: fake(i), delay_ms: 0 });
    await expect_until('a burst of shot-added events reaches the list', () =>
      Number(text($('.nav [data-view="all"] .count'))) === live.length + 200);
    await b.call_backend('test_emit', { event: 'library-changed', payload: null, delay_ms: 0 });
    await expect_until('library-changed reloads from the core', () =>
      Number(text($('.nav [data-view="all"] .count'))) === live.length);

    // ---- theme and language ----------------------------------------------------
    mouse($('.nav [data-view="all"]'));
    await frame();
    const theme_button = $$('.tools > .tool')[0];
    mouse(theme_button);
    await expect_until('the theme button turns the page dark', () => root.dataset.theme === 'dark');
    await check('dark stored for the page', localStorage.getItem('mirelanta.theme') === 'dark');
    await shoot('library-dark-uk');
    mouse($('.tools .lang'));
    await until(() => $('.lang-menu'));
    mouse(button('English', $('.lang-menu')));
    await expect_until('English chosen from the title bar', () => root.lang === 'en' && text($('.list h1')) === 'All screenshots');
    await check('navigation in English', text($('.nav [data-view="trash"] .label')) === 'Trash');
    await shoot('library-dark-en');
    mouse($$('.tools > .tool')[0]);
    await expect_until('back to light', () => root.dataset.theme === 'light');
    mouse($(`.card[data-id="${target.id}"]`), 'contextmenu');
    await until(() => $('.flyout[role=menu]'));
    await shoot('library-light-en-menu');
    key('Escape', {}, document.body);

    await same_list('after pins, the trash, folders and tags');

    // ---- the quick panel -----------------------------------------------------------
    await b.call_backend('hide_to_tray', { remember: false });
    await expect_until('a hidden window knows it is hidden', () => document.visibilityState === 'hidden');
    await b.call_backend('test_show_window', { label: 'quick' });
    await log('done');
    return;
  }

  // ---- window "quick" ----------------------------------------------------------------
  const root = document.documentElement;
  // Drawn once at start although hidden (after the main window's page), so that
  // the first opening does not wait for the panel's first drawing: its cards,
  // and the pictures in view decoded.
  const grid_box = $('.grid').getBoundingClientRect();
  const in_view = $$('.grid img').filter((img) => {
    const r = img.getBoundingClientRect();
    return r.bottom > grid_box.top && r.top < grid_box.bottom;
  });
  await check(`drawn at start while hidden (${document.visibilityState}, ${$$('.card').length} cards, `
    + `${in_view.filter((img) => img.complete && img.naturalWidth > 0).length} of ${in_view.length} pictures in view)`,
  document.visibilityState === 'hidden' && $$('.card').length > 0 && in_view.length > 0
    && in_view.every((img) => img.complete && img.naturalWidth > 0));
  // The window is made, hidden, at start: its part begins when the main
  // window's part shows it.
  await until_step(() => document.visibilityState === 'visible');
  await check('quick window carries the class quick', root.classList.contains('quick'));
  // The main window's part left the settings in English: back to Ukrainian and light.
  await b.call_backend('test_emit', { event: 'settings-changed', payload: { theme: 'light', ui_lang: 'uk' }, delay_ms: 0 });
  await expect_until('settings-changed applies in the quick window', () => root.lang === 'uk' && root.dataset.theme === 'light');
  await b.call_backend('test_emit', { event: 'quick-open', payload: { app: 'Telegram' }, delay_ms: 0 });
  await expect_until('opened for Telegram', () => text($('.head b')) === 'Telegram');
  const live = (await shots()).filter((s) => s.trashed === null);
  await expect_until('the newest shots, up to 60', () => $$('.card').length === Math.min(60, live.length));
  await check('digits on the first six cards', $$('.num').map(text).join('') === '123456');
  await check('focus in the search box', document.activeElement === $('.search input'));
  await shoot('quick-light-uk');

  key('ArrowRight');
  key('ArrowDown');
  await frame();
  await check('arrows move the cursor', $('.card.cursor')?.dataset.index === '7');
  key('Tab');
  await frame();
  await check('Tab goes to the pinned tab', $$('.card').length === live.filter((s) => s.pinned).length);
  key('Tab', { shiftKey: true });
  key('Tab', { shiftKey: true });
  await frame();
  await check('Shift+Tab wraps to the app tab', $$('.card').every((c) => text($('.caption', c)).startsWith('Telegram')));
  key('Tab');
  await frame();

  // Digits by key position, then Enter: both paste (the core answers or refuses).
  key('2', { code: 'Digit2' });
  await expect_until('digit 2 pastes the second card', () => $('.card.cursor')?.dataset.index === '1'
    && ($('footer .error') !== null || document.visibilityState === 'hidden'));
  await log('info paste answer: ' + (text($('footer .error')) || 'hidden'));
  // A paste that went through hid the panel, as it does for the user: back again
  // once the paste has ended (a busy panel takes no keys, and a paste of several
  // shots focuses the target again, which hides a panel shown meanwhile). A hidden
  // page gets no frames and no timers, so the end is awaited by watching the footer.
  const paste_ended = () => new Promise((resolve) => {
    const footer = $('footer');
    if (!$('.status', footer)) return resolve();
    const watch = new MutationObserver(() => {
      if (!$('.status', footer)) {
        watch.disconnect();
        resolve();
      }
    });
    watch.observe(footer, { childList: true, subtree: true });
  });
  const show_again = async () => {
    if (document.visibilityState !== 'hidden') return;
    await paste_ended();
    await b.call_backend('test_show_window', { label: 'quick' });
    await until(() => document.visibilityState === 'visible');
  };
  await show_again();
  key('1', { code: 'Digit1', ctrlKey: true });
  key('3', { code: 'Digit3', ctrlKey: true });
  await frame();
  await check('Ctrl with digits picks in order', $$('.pick.on').map(text).join(',') === '1,2' && root.querySelector('.panel.multi') !== null);
  await check('footer counts the picks', text($('footer .left')).startsWith('Вибрано: 2'));
  await shoot('quick-picked-uk');
  key('Escape');
  await frame();
  await check('Esc clears the picks', $$('.pick.on').length === 0 && document.visibilityState === 'visible');
  key('1', { code: 'Digit1', ctrlKey: true });
  key('3', { code: 'Digit3', ctrlKey: true });
  await frame();
  key('Enter');
  await expect_until('Enter pastes the picks', () => $('footer .error') !== null || document.visibilityState === 'hidden');
  await show_again();

  await b.call_backend('test_emit', { event: 'settings-changed', payload: { theme: 'dark' }, delay_ms: 0 });
  await expect_until('settings-changed turns the panel dark', () => root.dataset.theme === 'dark');
  await shoot('quick-dark-uk');
  await b.call_backend('test_emit', { event: 'settings-changed', payload: { ui_lang: 'en', quick_hotkey: 'Ctrl+Shift+Space' }, delay_ms: 0 });
  await expect_until('settings-changed switches the panel to English', () => root.lang === 'en' && text($('.head')).startsWith('Paste a screenshot'));
  await check('hotkey shown in the header', $$('header .kbd').map(text).join('+') === 'Ctrl+Shift+Space');
  await shoot('quick-dark-en');
  await b.call_backend('test_emit', { event: 'settings-changed', payload: { theme: 'light' }, delay_ms: 0 });
  await until(() => root.dataset.theme === 'light');
  await shoot('quick-light-en');
  await log('done');
  await b.call_backend('quit_app');
})().catch((e) => check(`probe error ${e} ${e?.stack ?? ''}`, false));
