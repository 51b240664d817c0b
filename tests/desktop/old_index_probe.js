// Probe for scripts/test-old-index.sh: the window of a library whose text index
// an older version wrote answers while the index has not been rebuilt, search
// answers from the old index, and the same after the rebuild. The test
// prepends `const PROBE = {queries}`.
(async () => {
  const b = await page_bridge();
  if (window.__mirelanta.label !== 'main') return;  // the quick window runs its own copy
  const answers = async () => {
    const out = [];
    for (const q of PROBE.queries) out.push(`${q}=${(await b.call_backend('search_text', { query: q })).length}`);
    return out.join(' ');
  };
  await log(`during ${await answers()}`);
  await log('held');
  const rebuilt = await b.call_backend('test_wait_flag', { name: 'rebuilt', timeout_ms: patience() });
  await log(`after ${rebuilt} ${await answers()}`);
  await log('done');
  await b.call_backend('quit_app');
})().catch((e) => probe_error(e, true));
