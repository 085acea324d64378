#pragma once
// A handler fault for the tests that make operations fail part-way: a Trip, called from a user
// handler, raises EHandlerFailed at its k-th call.
#include "rtl/exceptions.h"

namespace memtest {

// What a raising user handler throws.
class EHandlerFailed : public rtl::Exception {
public:
  EHandlerFailed() : rtl::Exception("handler failed") {}
};

// Raises from a handler at its k-th call (0: never).
struct Trip {
  int left = 0;
  void operator()() {
    if (left > 0 && --left == 0) throw EHandlerFailed();
  }
};

}  // namespace memtest
