// The byte offset of a virtual member in its vtable, for the layout tests: with the compiler's
// member pointers, a pointer to a virtual member holds that offset plus one.
#pragma once

#include <cstdint>
#include <cstring>

template <class F>
long VtableOffset(F member) {
  static_assert(sizeof(F) >= sizeof(intptr_t), "a pointer to member holds a word first");
  intptr_t word = 0;
  std::memcpy(&word, &member, sizeof word);
  return static_cast<long>(word - 1);
}
