#pragma once
// Entries and time of the archive browser tests: local entries at chosen local times, days and
// months built the way the archive builds them, and a pinned time zone with summer time.
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "archive_catalog/ulmerax_file.h"
#include "foundation/formatting.h"

namespace quantorium::testing {

// Berlin: the clocks go forward on the last Sunday of March at 02:00.
class BerlinTimeZone {
 public:
  BerlinTimeZone() {
    if (const char* tz = std::getenv("TZ")) _old = tz, _had = true;
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
  ~BerlinTimeZone() {
    if (_had) setenv("TZ", _old.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::string _old;
  bool _had = false;
};

inline LocalUlmeraxFile entryAt(const std::string& path, SystemTime date) {
  return LocalUlmeraxFile::fromFile(path).copyWith(date);
}

inline LocalUlmeraxFile entryAt(const std::string& path, int year, int month, int day, int hour = 12, int minute = 0) {
  return entryAt(path, localDateTime(year, month, day, hour, minute));
}

inline std::vector<Month<LocalUlmeraxFile>> monthsOf(const std::vector<LocalUlmeraxFile>& files) {
  return monthsFromUlmeraxFile(sortUlmeraxFiles(files));
}

inline std::vector<std::string> namesOf(const std::vector<LocalUlmeraxFile>& files) {
  std::vector<std::string> names;
  for (const auto& file : files) names.push_back(file.filename());
  return names;
}

}  // namespace quantorium::testing
