// Starting the program with the user's desktop session: on, the session starts
// it hidden at every login; off, it no longer does.
#pragma once

#include "common/result.h"

namespace mir {

class Autostart {
 public:
  virtual ~Autostart() = default;
  // The error text says what could not be changed.
  virtual Status apply(bool on) = 0;
};

}  // namespace mir
