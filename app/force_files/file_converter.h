#pragma once
// A force measurement file of any recognised format written as a .load file.
//
// Thread contract: the UI thread; reading and writing run in workers.
#include <QCoro/QCoroTask>

#include <filesystem>

#include "foundation/result.h"

namespace quantorium {

class FileConverter {
 public:
  FileConverter(std::filesystem::path source, std::filesystem::path target)
      : _source(std::move(source)), _target(std::move(target)) {}

  // The written target, or a failure without detail (the reason is logged): a format that is not
  // known or cannot be read writes nothing; a failed write leaves what the writer's clean-up leaves.
  QCoro::Task<Result<std::string, std::filesystem::path>> convertToLoad() const;

 private:
  std::filesystem::path _source;
  std::filesystem::path _target;
};

}  // namespace quantorium
