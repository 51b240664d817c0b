// Synthetic key input for pasting: which modifier keys are held down, and
// sending key strokes to whatever window has the focus. Implemented on X11
// with XTest (platform/x11); faked in tests. Any thread.
#pragma once

#include <vector>

namespace mir {

enum class Key { Shift, Alt, SuperLeft, SuperRight, Control, V };

struct KeyStroke {
  Key key;
  bool down;
  bool operator==(const KeyStroke&) const = default;
};

class KeyInput {
 public:
  virtual ~KeyInput() = default;
  // Of the modifiers Shift, Alt, SuperLeft, SuperRight, Control, those held now.
  virtual std::vector<Key> held_modifiers() = 0;
  // All strokes in one go; a key-up of a modifier releases every key of it.
  virtual void send(const std::vector<KeyStroke>& strokes) = 0;
};

}  // namespace mir
