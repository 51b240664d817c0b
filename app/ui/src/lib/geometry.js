// Where the window's menus and the picker open, so that they stay inside it.

// The shot menu: taller for one shot (more entries) than for several.
export function shot_menu_position(x, y, win, several) {
  const h = several ? 250 : 430;
  return { x: Math.min(x, win.width - 248), y: Math.min(y, win.height - h - 8) };
}

export const nav_menu_position = (x, y, win) => ({
  x: Math.min(x, win.width - 248),
  y: Math.min(y, win.height - 160),
});

// The picker below a button (its left and bottom edges), or at the shot menu's place.
export const picker_position = (left, bottom, win) => ({
  x: Math.max(8, Math.min(left, win.width - 268)),
  y: Math.max(8, Math.min(bottom + 4, win.height - 340)),
});
