// Files dragged over a window are refused: the page takes no files by drop,
// and the web view must not open a dropped file in place of the page. Text
// dragged between the page's own fields is left alone.
const has_files = (e) => Array.from(e.dataTransfer?.types ?? []).includes('Files');

export function refuse_file_drops(target = globalThis.window) {
  const refuse = (e) => {
    if (!has_files(e)) return;
    e.preventDefault();
    if (e.dataTransfer) e.dataTransfer.dropEffect = 'none';
  };
  for (const type of ['dragenter', 'dragover', 'drop']) target.addEventListener(type, refuse);
  return () => {
    for (const type of ['dragenter', 'dragover', 'drop']) target.removeEventListener(type, refuse);
  };
}
