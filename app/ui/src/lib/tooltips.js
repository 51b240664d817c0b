// The web view shows an element's `title` as the desktop's tooltip, and looks
// at what lies under the pointer only when the pointer moves: when the element
// goes away under a still pointer (the view changed), its tooltip would stay.
// Then the window is asked to look again.
export function follow_tooltips(look_again, doc = globalThis.document) {
  let titled = null;
  const over = (e) => {
    titled = e.target instanceof Element ? e.target.closest('[title]') : null;
  };
  doc.addEventListener('pointerover', over, true);
  const watch = new MutationObserver(() => {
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
