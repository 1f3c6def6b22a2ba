#pragma once
// The name a TESMAR device gives a recording on its SD card: YYMMDD_hhmmss_LPnn_RRRR, for example
// 240305_140709_AP01_0042 (5 March 2024 14:07:09, letter A, number 1, uniqueness 42).

#include <optional>
#include <string>
#include <string_view>

#include "foundation/formatting.h"
#include "foundation/result.h"

namespace quantorium {

// Which clock the date-time fields of a name are read in.
enum class TimeZoneForm { local, utc };

class TesmarObmFilename {
 public:
  // Without a uniqueness number a uniformly random one from 0 to 9999 is drawn.
  TesmarObmFilename(int number, bool isA, SystemTime dateTime, std::optional<int> randomIntegerForUniqueness = {},
                    TimeZoneForm zone = TimeZoneForm::local);

  int number() const { return _number; }
  SystemTime dateTime() const { return _dateTime; }
  TimeZoneForm zone() const { return _zone; }
  bool isA() const { return _isA; }
  int randomIntegerForUniqueness() const { return _randomIntegerForUniqueness; }

  std::string toString() const;
  // Reads the name back as local time; a date out of range rolls over into the next unit.
  static Result<std::string, TesmarObmFilename> fromString(std::string_view text);

  bool operator==(const TesmarObmFilename&) const = default;

 private:
  int _number;
  SystemTime _dateTime;
  bool _isA;
  int _randomIntegerForUniqueness;
  TimeZoneForm _zone;
};

inline std::string tesmarObmFilenameToString(const TesmarObmFilename& name) { return name.toString(); }

}  // namespace quantorium
