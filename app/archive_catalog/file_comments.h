#pragma once
// A measurement's comment, read from its main header. Failures are failures (with a short text
// that says why), never a comment: a caller that keeps a comment keeps only a real one.
#include <QCoro/QCoroTask>

#include <filesystem>
#include <string>

#include "archive_catalog/force_file_services.h"
#include "foundation/result.h"

namespace quantorium {

inline constexpr const char* kCommentFileMissing = "File does not exist";
inline constexpr const char* kCommentReadFailed = "Failed to read comment";
inline constexpr const char* kCommentReportMissing = "Measurement report not found";

// ".load"/".pdo" through the force report, ".drevix" from its first part, ".tesmar" from its
// headers only (extensions compared exactly); any other file has the empty comment.
QCoro::Task<Result<std::string, std::string>> readCommentFrom(
    std::filesystem::path file, OmbrilexReportReaderFactory forceReaders = defaultOmbrilexReportReaderFactory());

// The comment of a drevix stream's first part ("" when it has none); Failure(false) when the
// stream cannot be read. Runs its file work in a worker.
QCoro::Task<Result<bool, std::string>> readDrevixComment(std::filesystem::path file);

// The same on the calling thread, over the bytes of the stream's first part (outside data).
Result<bool, std::string> drevixCommentFromPart(std::span<const std::uint8_t> part);

}  // namespace quantorium
