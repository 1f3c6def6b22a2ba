#pragma once
// The mask library: the .tesmarmask files directly inside the mask folder, newest file first.
// The list is not watched; initialize() reads it again.
//
//   TesmarMaskRepository library(storage.tesmarMaskDirPath());
//   co_await library.initialize();
//   for (const auto& stored : library.masks()) ...
//
// Thread contract: the owner's event loop. The folder is listed and the files are read in a
// worker; the log lines are written on the owner's loop.

#include <QCoro/QCoroTask>

#include <filesystem>
#include <memory>
#include <vector>

#include "domain/tesmar_mask.h"

namespace quantorium {

// A mask with the file it belongs to: a library file, a draft name, or the measurement file that
// carries it. The file need not exist. Shared by reference; two are equal only when one object.
struct StoredTesmarMask {
  std::filesystem::path file;
  std::shared_ptr<const TesmarMask> mask;
};

using StoredTesmarMaskRef = std::shared_ptr<const StoredTesmarMask>;

class TesmarMaskRepository {
 public:
  explicit TesmarMaskRepository(std::filesystem::path maskFolder);

  const std::filesystem::path& maskFolder() const { return _maskFolder; }

  // Creates the folder when missing and reads every "*.tesmarmask" file in it (case-sensitive,
  // sub-folders not searched). A file that does not read is logged at warning and left out.
  QCoro::Task<> initialize();

  // The list of the last initialize.
  const std::vector<StoredTesmarMaskRef>& masks() const { return _masks; }

 private:
  std::filesystem::path _maskFolder;
  std::vector<StoredTesmarMaskRef> _masks;
};

}  // namespace quantorium
