// Numbers written or read for a machine (the SCPI and legacy protocols, the
// settings file, the pulse configuration file, the interfaces file) must not
// follow the user's locale, which GTK sets at start-up: under a decimal-comma
// locale the C library would write 12.5 as "12,5" and stop reading "0.5" at
// its point.
#pragma once

#include <locale.h>

// While a MachineNumbers guard lives, the C library's number formatting and
// conversion (printf, strtod and their relatives) on the calling thread use
// the "C" locale; the thread's previous locale returns when it ends. Other
// threads, and the text shown to the user, keep the user's locale.
class MachineNumbers {
 public:
  MachineNumbers();
  ~MachineNumbers();
  MachineNumbers(const MachineNumbers&) = delete;
  MachineNumbers& operator=(const MachineNumbers&) = delete;

 private:
  locale_t previous_;
};
