#include "machine_numbers.h"

namespace {

// The "C" locale object, made once for the life of the process. Should it
// ever be missing, the global locale stays in effect (uselocale of 0 changes
// nothing).
locale_t cLocale() {
  static const locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

}  // namespace

MachineNumbers::MachineNumbers() : previous_(::uselocale(cLocale())) {}

MachineNumbers::~MachineNumbers() { ::uselocale(previous_); }
