// Where the window's menus and the picker open, so that they stay inside it.

const MARGIN = 8;

// The top-left corner for a box of `size` wanted at `at`: moved left and up as
// far as it would run past the window's right and bottom edges, and never
// past its left and top ones (a box larger than the window keeps its top-left
// corner inside).
export function place_inside(at, size, win, margin = MARGIN) {
  const along = (wanted, length, room) => Math.max(margin, Math.min(wanted, room - length - margin));
  return { x: along(at.x, size.width, win.width), y: along(at.y, size.height, win.height) };
}

// The picker hangs 4 pixels below the button (its left and bottom edges) or
// the shot menu's place it was opened from.
export const picker_point = (left, bottom) => ({ x: left, y: bottom + 4 });
