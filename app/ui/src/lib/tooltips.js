// The web view shows an element's `title` as the desktop's tooltip, and looks
// at what lies under the pointer only when the pointer moves: when the element
// goes away under a still pointer (the view changed), its tooltip would stay.
// Then the window is asked to look again.
//
// A tooltip over an open menu or dialog hides what it covers (the pointer
// rests on the button that opened the menu): while one is open, the window
// shows no tooltips.
const COVERING = '.flyout, [role="dialog"][aria-modal="true"]';

export function follow_tooltips({ look_again, show_tooltips }, doc = globalThis.document) {
  let titled = null;
  let covered = false;
  const over = (e) => {
    titled = e.target instanceof Element ? e.target.closest('[title]') : null;
  };
  doc.addEventListener('pointerover', over, true);
  const watch = new MutationObserver(() => {
    const now = doc.querySelector(COVERING) !== null;
    if (now !== covered) {
      covered = now;
      show_tooltips(!now);
    }
    if (titled === null || titled.isConnected) return;
    titled = null;
    look_again();
  });
  watch.observe(doc.documentElement, { childList: true, subtree: true });
  return () => {
    doc.removeEventListener('pointerover', over, true);
    watch.disconnect();
  };
}
