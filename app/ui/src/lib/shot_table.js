// The shot list as the core's `list_shot_table` sends it: tables of up to
// 1,000 shots with one array per field (the format is described in the core's
// library/shot_table.h). The page works
// with one small object per shot that reads each field from the columns when
// asked, so a library of 100,000 shots needs neither a parse of 100,000 objects
// of 26 fields nor the memory they take. Such a shot reads like the core's
// `ShotView`; the shots that events bring are plain views and sit beside them.

// The fields of a `ShotView`, in the core's order.
export const SHOT_FIELDS = [
  'id', 'path', 'thumb', 'app', 'source', 'ts', 'added', 'width', 'height', 'bytes', 'pinned', 'trashed',
  'days_left', 'trash_left', 'cleanup', 'ocr', 'title', 'has_text', 'receipt', 'receipt_user', 'guarded', 'error',
  'text_file', 'ocr_error', 'folders', 'tags',
];

const PINNED = 1, CLEANUP = 2, HAS_TEXT = 4, RECEIPT = 8, RECEIPT_USER = 16, GUARDED = 32, ERROR = 64;

// The lists of a shot without folders or tags, shared and never changed.
const NONE = Object.freeze([]);

// `t` is the shot's table (with `shots`, its shots in order), `i` its place there.
class TableShot {
  constructor(table, i) {
    this.t = table;
    this.i = i;
  }

  get id() { return this.t.id[this.i]; }
  get path() { return this.t.dirs[this.t.dir[this.i]] + this.t.name[this.i]; }
  get thumb() { return this.t.thumb_at.get(this.i) ?? this.t.thumbs + this.t.id[this.i] + '.jpg'; }
  get app() { return this.t.apps[this.t.app[this.i]]; }
  get source() { return this.t.sources[this.t.source[this.i]]; }
  get ts() { return this.t.ts[this.i]; }
  get added() { return this.t.added[this.i]; }
  get width() { return this.t.width[this.i]; }
  get height() { return this.t.height[this.i]; }
  get bytes() { return this.t.bytes[this.i]; }
  get pinned() { return (this.t.flags[this.i] & PINNED) !== 0; }
  get trashed() { return this.t.trashed[this.i]; }
  get days_left() { return this.t.days_left[this.i]; }
  get trash_left() { return this.t.trash_left[this.i]; }
  get cleanup() { return (this.t.flags[this.i] & CLEANUP) !== 0; }
  get ocr() { return this.t.ocr[this.i]; }
  get title() { return this.t.title[this.i]; }
  get has_text() { return (this.t.flags[this.i] & HAS_TEXT) !== 0; }
  get receipt() { return (this.t.flags[this.i] & RECEIPT) !== 0; }
  get receipt_user() { return (this.t.flags[this.i] & RECEIPT_USER) !== 0; }
  get guarded() { return (this.t.flags[this.i] & GUARDED) !== 0; }
  get error() { return (this.t.flags[this.i] & ERROR) !== 0; }
  get text_file() { return this.t.text_file_at.get(this.i) ?? null; }
  get ocr_error() { return this.t.ocr_error_at.get(this.i) ?? null; }
  get folders() { return this.t.folders_at.get(this.i) ?? NONE; }
  get tags() { return this.t.tags_at.get(this.i) ?? NONE; }

  // A plain view, as `list_shots` and the shot events give it.
  toJSON() { return plain_shot(this); }
}

// The shots of the tables, newest first as the core sends them.
export function shots_of_tables(tables) {
  if (!Array.isArray(tables)) throw 'the shot list could not be read';
  const shots = [];
  for (const table of tables) {
    const sparse = table?.sparse;
    if (!sparse || !Array.isArray(table.id) || table.id.length !== table.count) {
      throw 'the shot list could not be read';
    }
    const t = {
      ...table,
      thumb_at: new Map(sparse.thumb),
      text_file_at: new Map(sparse.text_file),
      ocr_error_at: new Map(sparse.ocr_error),
      folders_at: new Map(sparse.folders),
      tags_at: new Map(sparse.tags),
      shots: new Array(table.count),
    };
    for (let i = 0; i < table.count; i++) shots.push((t.shots[i] = new TableShot(t, i)));
  }
  return shots;
}

// The shot as a plain object of its own fields, in the core's order.
export function plain_shot(shot) {
  const out = {};
  for (const key of SHOT_FIELDS) {
    const v = shot[key];
    out[key] = Array.isArray(v) ? [...v] : v;
  }
  return out;
}
