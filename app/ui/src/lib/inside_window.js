// A menu lies inside the window: drawn first at the point it was opened for
// (or, without one, where its style hangs it from its button), then moved by
// its own drawn size, and again whenever its size or the window's changes (a
// picker's list that grows, a window made smaller).
import { place_inside } from './geometry.js';

export function inside_window(node, at = null) {
  const place = () => {
    if (at) {
      node.style.left = `${at.x}px`;
      node.style.top = `${at.y}px`;
    }
    node.style.translate = '';
    const r = node.getBoundingClientRect();
    const to = place_inside({ x: r.left, y: r.top }, r, { width: window.innerWidth, height: window.innerHeight });
    const dx = Math.round(to.x - r.left);
    const dy = Math.round(to.y - r.top);
    if (dx || dy) node.style.translate = `${dx}px ${dy}px`;
  };
  place();
  const sized = new ResizeObserver(place);
  sized.observe(node);
  window.addEventListener('resize', place);
  return {
    update(next = null) {
      at = next;
      place();
    },
    destroy() {
      sized.disconnect();
      window.removeEventListener('resize', place);
    },
  };
}
