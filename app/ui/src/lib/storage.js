// The two display preferences kept in the web view's storage. Storage that
// cannot be read or written leaves the defaults in force.
export function read_stored(key, fallback) {
  try {
    const value = globalThis.localStorage?.getItem(key);
    return value === null || value === undefined ? fallback : value;
  } catch {
    return fallback;
  }
}

export function write_stored(key, value) {
  try {
    globalThis.localStorage?.setItem(key, value);
  } catch {
    // ignored: the choice still holds for this page
  }
}
