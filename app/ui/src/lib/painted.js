// Waiting for what a shown page has on screen: its next frame, and the
// pictures in view decoded. At once while the page is not shown, as nothing is
// painted then.

const shown = () => typeof document !== 'undefined' && document.visibilityState === 'visible';

// Resolves once the window has painted what it holds now.
export function painted() {
  if (!shown()) return Promise.resolve();
  return new Promise((resolve) => {
    const done = () => {
      document.removeEventListener('visibilitychange', done);
      resolve();
    };
    document.addEventListener('visibilitychange', done);
    requestAnimationFrame(() => setTimeout(done, 0));
  });
}

// A lazy picture clipped by a scrolled box may never load: the wait for the
// pictures ends after this long all the same.
const PICTURES_WAIT = 1000;

// Resolves once the pictures in view inside `box` are decoded (or failed) and
// a frame has shown them.
export async function pictures_painted(box) {
  if (!shown() || !box) return;
  const view = box.getBoundingClientRect();
  const in_view = [...box.querySelectorAll('img')].filter((img) => {
    const r = img.getBoundingClientRect();
    return r.width > 0 && r.bottom > view.top && r.top < view.bottom && r.right > view.left && r.left < view.right;
  });
  let timer = null;
  await Promise.race([
    Promise.all(in_view.map((img) => img.decode().catch(() => {}))),
    new Promise((r) => { timer = setTimeout(r, PICTURES_WAIT); }),
  ]);
  clearTimeout(timer);
  await painted();
}
