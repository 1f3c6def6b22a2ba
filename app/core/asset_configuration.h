#pragma once
// The assets that come with the program and the configurations among them. Kept here, below the
// shell that reads them at start-up, so the adjustment rooms can sort the bundled configurations.

#include <optional>
#include <string>
#include <vector>

namespace quantorium {

// The assets that come with the program, named by their path inside the assets ("assets/...").
class AssetBundle {
 public:
  virtual ~AssetBundle() = default;
  // Every asset name, in manifest order.
  virtual std::vector<std::string> manifest() const = 0;
  // The asset's bytes; nothing when it cannot be read.
  virtual std::optional<std::string> load(const std::string& name) const = 0;
};

// A bundled configuration: its asset name.
struct AssetConfiguration {
  std::string name;
  // The asset's base name and bytes; without bytes when the asset cannot be read (logged).
  struct File {
    std::string baseName;
    std::optional<std::string> bytes;
  };
  File file(const AssetBundle& assets) const;
  bool operator==(const AssetConfiguration&) const = default;
};

}  // namespace quantorium
