// Probe for scripts/test-open-failures.sh, injected into the main window. The
// script prepends `const PROBE = {lib, thumbs, texts}`: texts holds, per
// language, the labels to click and the messages the page must show. The
// desktop takes nothing: each failure must be the page's own words with the
// file's whole path, never the system's English.
(async () => {
  const b = await page_bridge();
  if (window.__mirelanta.label !== 'main') return;
  const root = document.documentElement;
  try {
    const mouse = (el) => {
      const r = el.getBoundingClientRect();
      el.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2 }));
    };
    const SYSTEM = /not supported|No application|registered|terminal|org\.freedesktop|Failed to/i;
    const toast_path = () => $('.toast textarea.path')?.value ?? '';
    // A toast with exactly `message`, the whole `path` in its field, and no system text.
    const failure_shown = async (what, message, path) => {
      const ok = await until(() => $('.toast .text') && text($('.toast .text')) === message && toast_path() === path);
      const shown = `${text($('.toast .text'))} | ${toast_path()}`;
      await check(`${what} (${shown})`, ok && !SYSTEM.test(text($('.toast'))));
    };

    await until(() => root.dataset.ready === 'true');
    const doc = (await shots()).find((s) => s.app === 'Word');
    await check('the text page is in the library', doc !== undefined);
    // Its text file, written by recognition.
    await b.call_backend('recognize_shots', { ids: [doc.id] });
    await expect_until('the text page is recognised into a text file', async () => (await shot(doc.id)).text_file);
    const text_file = (await shot(doc.id)).text_file;
    await log_window(`text-file ${text_file}`);

    for (const [lang, width, height] of [['it', 960, 600], ['de', 960, 600], ['it', 1440, 900], ['de', 1440, 900], ['en', 960, 600], ['en', 1440, 900]]) {
      const T = PROBE.texts[lang];
      const at = `${lang} ${width}`;
      await b.call_backend('test_emit', { event: 'settings-changed', payload: { ui_lang: lang }, delay_ms: 0 });
      await b.call_backend('test_window_size', { label: 'main', width, height });
      await expect_until(`${at}: the window is ${width} × ${height} in ${lang}`, () => root.lang === lang && innerWidth === width && innerHeight === height);

      // ---- the problem report: where the archive is, the mail draft, showing the file
      await open_settings_tab('report');
      await expect_until(`${at}: the report tab`, () => $('.report') !== null);
      if (!$('.report .done')) {
        type_into($('.report textarea.desc'), 'The copy button does nothing');
        mouse(button(T.make));
        await expect_until(`${at}: the report is made`, () => $('.report .done textarea.path'));
      }
      const archive = $('.report .done textarea.path').value;
      const name = archive.slice(archive.lastIndexOf('/') + 1);
      await check(`${at}: the report view shows the archive's whole path (${archive})`,
        archive.startsWith(`${PROBE.lib}/.mirelanta/reports/`) && name.endsWith('.zip') && text($('.report .result-info')).startsWith(name));
      await log_window(`archive ${archive}`);
      await shoot(`report-done-${lang}-${width}`);

      mouse(button(T.mail));
      await failure_shown(`${at}: "${T.mail}" says no mail program is set up`, T.mail_failed, archive);
      await shoot(`report-mail-${lang}-${width}`);
      // The path is whole and can be selected and copied.
      const field = $('.toast textarea.path');
      field.focus();
      await check(`${at}: focusing the path selects all of it (${field.selectionStart}–${field.selectionEnd} of ${archive.length}, ${field.scrollHeight}/${field.clientHeight} px)`,
        field.selectionStart === 0 && field.selectionEnd === archive.length && field.scrollHeight <= field.clientHeight + 1);
      field.blur();
      mouse(button(T.reveal));
      await failure_shown(`${at}: "${T.reveal}" says no file manager is set up`, T.reveal_failed, archive);
      await shoot(`report-reveal-${lang}-${width}`);

      // ---- the viewer's text file ------------------------------------------------
      await b.call_backend('test_emit', { event: 'open-view', payload: 'all', delay_ms: 0 });
      await expect_until(`${at}: the text page's card`, () => $(`.card[data-id="${doc.id}"]`));
      mouse($(`.card[data-id="${doc.id}"]`));
      await frame();
      key('Enter', {}, document.body);
      await expect_until(`${at}: the viewer`, () => $('.viewer'));
      if (!button(T.open_txt, $('.viewer'))) key('t', {}, document.body);
      await expect_until(`${at}: the text panel's "${T.open_txt}"`, () => button(T.open_txt, $('.viewer')) && !button(T.open_txt, $('.viewer')).disabled);
      mouse(button(T.open_txt, $('.viewer')));
      await failure_shown(`${at}: "${T.open_txt}" says why in the page's words`, T.txt_failed, text_file);
      await shoot(`viewer-txt-${lang}-${width}`);
      key('Escape', {}, document.body);
      await expect_until(`${at}: the viewer closes`, () => !$('.viewer'));
    }
    await log_window('done');
  } catch (e) {
    await probe_error(e);
  }
  await b.call_backend('quit_app');
})();
