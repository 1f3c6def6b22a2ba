#pragma once
// The measurement start time as the legacy files write it: calendar parts (for the BCD bytes) and
// the text "2024-03-05 14:07:09.250" (three more digits for microseconds, "Z" for UTC).

#include <string>

#include "domain/date_time.h"

namespace quantorium {

struct StartTimeParts {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

StartTimeParts startTimeParts(const DateTime& time);
std::string startTimeText(const DateTime& time);

}  // namespace quantorium
