// Probe for scripts/test-private-files.sh: the page stores something of its own
// (so the web view writes its storage) and makes a problem report with the log
// and a picture, then the program ends.
(async () => {
  const b = await page_bridge();
  if (window.__mirelanta.label !== 'main') return;  // the quick window runs its own copy
  localStorage.setItem('mirelanta-probe', 'stored');
  await log('stored ' + localStorage.getItem('mirelanta-probe'));
  const report = await b.call_backend('make_report', {
    input: { kind: 'bug', text: 'The private files probe reports.', with_log: true, files: [PROBE.picture] },
  });
  await log(`report ${report.images} ${report.path}`);
  await log('ready');
  // The script sees the web view's files on disk, then asks for the end.
  if (!(await until(async () => (await b.call_backend('folder_preview', { path: PROBE.signal })).count >= 1)))
    throw new Error('no signal to end');
  await log('quitting');
  await b.call_backend('quit_app');
})().catch((e) => probe_error(e, true));
