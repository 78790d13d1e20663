// Key material must not outlive its use in memory that is freed or reused.
// explicit_bzero is a store the optimiser may not drop, unlike a memset
// just before the memory goes away.
#pragma once

#include <string.h>

#include <string>

// Overwrites `object` with zeros when the scope ends, however it ends: key
// schedules and key copies on the stack.
template <class T>
class WipedOnExit {
 public:
  explicit WipedOnExit(T& object) : object_(object) {}
  ~WipedOnExit() { explicit_bzero(&object_, sizeof object_); }
  WipedOnExit(const WipedOnExit&) = delete;
  WipedOnExit& operator=(const WipedOnExit&) = delete;

 private:
  T& object_;
};

inline void wipe(std::string& text) { explicit_bzero(text.data(), text.size()); }
