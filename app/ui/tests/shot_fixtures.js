// Shots of many shapes as plain views, and the core's tables of them.
export const now = new Date(2025, 5, 15, 14, 30).getTime();
const DAY = 86_400_000;

// The core's tables of plain views, `per` shots each, as
// library/shot_table.cpp writes them (as they travel: what JSON.parse makes of
// the text).
export function tables_of(views, per = 1000) {
  const tables = [];
  for (let from = 0; from < views.length; from += per) tables.push(table_of(views.slice(from, from + per)));
  return JSON.parse(JSON.stringify(tables));
}

function table_of(views) {
  const tables = { dirs: [], apps: [], sources: [] };
  const at = (name, v) => {
    let i = tables[name].indexOf(v);
    if (i < 0) i = tables[name].push(v) - 1;
    return i;
  };
  const thumbs = '/lib/.mirelanta/thumbs/';
  const t = {
    count: views.length, thumbs, ...tables, id: [], name: [], dir: [], app: [], source: [], ts: [], added: [],
    width: [], height: [], bytes: [], ocr: [], trashed: [], days_left: [], trash_left: [], flags: [], title: [],
    sparse: { thumb: [], text_file: [], ocr_error: [], folders: [], tags: [] },
  };
  views.forEach((v, i) => {
    const cut = v.path.lastIndexOf('/') + 1;
    t.id.push(v.id);
    t.name.push(v.path.slice(cut));
    t.dir.push(at('dirs', v.path.slice(0, cut)));
    t.app.push(at('apps', v.app));
    t.source.push(at('sources', v.source));
    for (const key of ['ts', 'added', 'width', 'height', 'bytes', 'ocr', 'trashed', 'days_left', 'trash_left', 'title']) t[key].push(v[key]);
    t.flags.push(['pinned', 'cleanup', 'has_text', 'receipt', 'receipt_user', 'guarded', 'error']
      .reduce((f, key, bit) => f | (v[key] ? 1 << bit : 0), 0));
    if (v.thumb !== thumbs + v.id + '.jpg') t.sparse.thumb.push([i, v.thumb]);
    if (v.text_file !== null) t.sparse.text_file.push([i, v.text_file]);
    if (v.ocr_error !== null) t.sparse.ocr_error.push([i, v.ocr_error]);
    if (v.folders.length) t.sparse.folders.push([i, v.folders]);
    if (v.tags.length) t.sparse.tags.push([i, v.tags]);
  });
  return t;
}

// Shots of many shapes, newest first.
export function views(n) {
  const apps = ['Telegram', 'Firefox', 'Провідник', 'Excel'];
  const out = [];
  for (let i = 0; i < n; i++) {
    const id = (0x1000000000000000n + BigInt(i * 7919)).toString(16);
    out.push({
      id, path: i % 9 === 4 ? `/elsewhere/Знімок ${i}.png` : `/lib/shot ${i}.png`,
      thumb: i % 23 === 5 ? '' : `/lib/.mirelanta/thumbs/${id}.jpg`,
      app: apps[i % apps.length], source: i % 5 === 0 ? 'import' : 'clipboard',
      ts: now - i * 3_600_000, added: now - i * 3_000_000, width: 800 + (i % 3), height: 600, bytes: 1000 + ((i * 37) % 500),
      pinned: i % 11 === 0, trashed: i % 13 === 3 ? now - (i % 4) * DAY : null,
      days_left: i % 11 === 0 || i % 6 === 1 ? null : i % 15, trash_left: i % 13 === 3 ? 30 - (i % 4) : null,
      cleanup: i % 8 === 2, ocr: i % 4, title: i % 3 === 0 ? null : `Рахунок № ${i}`, has_text: i % 2 === 0,
      receipt: i % 7 === 1, receipt_user: i % 10 === 1, guarded: i % 14 === 1, error: i % 17 === 2,
      text_file: i % 12 === 0 ? `/texts/${i}.txt` : null, ocr_error: i % 19 === 3 ? 'engine' : null,
      folders: i % 6 === 1 ? [1, 2] : [], tags: i % 5 === 2 ? ['робота', 'Tax'] : [],
    });
  }
  return out;
}

