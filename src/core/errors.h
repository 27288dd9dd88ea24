#pragma once

#include <stdexcept>

namespace dovella {

// A game record that cannot be read; the message is shown to the user as it is.
class ParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A move that the rules do not allow; the message says why ("Ko", "Space occupied", ...).
class IllegalMoveException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace dovella
