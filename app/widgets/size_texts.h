#pragma once
// Short texts for byte counts.

#include <cstdint>
#include <string>

namespace quantorium {

// "1023 B", "1.00 KB", "1024.00 KB" (the unit is chosen before rounding), ... up to "GB".
std::string formatSize(std::int64_t bytes);
// Always two decimals: "1023.00 B", "1.50 KB", ... up to "PB".
std::string bytesToHuman(std::int64_t bytes);

}  // namespace quantorium
