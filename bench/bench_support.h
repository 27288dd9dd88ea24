#pragma once

#include "base_dovella.h"

namespace dovella::bench {

// Settings from the shipped defaults, shared by every benchmark that builds games.
inline DovellaBase& settings() {
  static DovellaBase base(DovellaBase::shipped_defaults());
  return base;
}

}  // namespace dovella::bench
