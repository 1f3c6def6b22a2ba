#pragma once
// Makes a use of freed memory show at once. While a FreedMemoryScribble lives, every block given
// back through operator delete is overwritten before the C library takes it, so an object read
// after its deletion holds garbage pointers instead of its old, still plausible contents. The test
// executable that links quantorium::freed_memory_scribble defines operator delete itself.
//
//   FreedMemoryScribble scribble;
//   ... the code that might free an object under its own signal handler ...

namespace quantorium::testing {

class FreedMemoryScribble {
 public:
  FreedMemoryScribble();
  ~FreedMemoryScribble();
  FreedMemoryScribble(const FreedMemoryScribble&) = delete;
  FreedMemoryScribble& operator=(const FreedMemoryScribble&) = delete;
};

}  // namespace quantorium::testing
