#include "core/asset_configuration.h"

#include <filesystem>

#include "foundation/named_loggers.h"

namespace quantorium {

AssetConfiguration::File AssetConfiguration::file(const AssetBundle& assets) const {
  File file{std::filesystem::path(name).filename().string(), assets.load(name)};
  if (!file.bytes) zelvoLog()->error("cannot read the asset " + name);
  return file;
}

}  // namespace quantorium
