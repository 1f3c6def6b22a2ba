/*
 * Picks a way to read a measurement's comment from the file name's suffix and brings the outcomes
 * to one result: a comment, possibly empty, or a short error text. Force files go through a report
 * reader made for the call, tesmar files through their raw info, and drevix files through a worker
 * that cuts out the first part, decrypts it, inflates it and parses the main header. Exceptions
 * from the force and tesmar readers are logged and turned into failures.
 */
#include "archive_catalog/file_comments.h"

#include <zlib.h>

#include <fstream>
#include <system_error>
#include <vector>

#include "foundation/logger.h"
#include "foundation/stack_trace.h"
#include "foundation/worker.h"
#include "schemas/encryption.h"
#include "schemas/tables/drevix.h"
#include "schemas/util.h"
#include "tesmar_files/tesmar_io_magician.h"

namespace quantorium {

namespace {

// A first part inflates to a few megabytes at most; more is a damaged or hostile stream.
constexpr std::size_t kMaxInflatedPartBytes = 256u << 20;

// Returns the data only when zlib reports the end of the stream; an empty, cut-off, damaged or
// oversized input gives nullopt. Output is gathered in 64 KiB blocks, so it can pass the limit by
// less than one block before the loop stops.
std::optional<std::vector<std::uint8_t>> inflateAll(std::span<const std::uint8_t> compressed) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> block(64 * 1024);
  stream.next_in = const_cast<Bytef*>(compressed.data());
  stream.avail_in = static_cast<uInt>(compressed.size());
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = block.data();
    stream.avail_out = static_cast<uInt>(block.size());
    status = inflate(&stream, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) break;
    out.insert(out.end(), block.data(), block.data() + (block.size() - stream.avail_out));
    // Also overrides Z_STREAM_END, so a stream that finishes beyond the limit is refused as well.
    if (out.size() > kMaxInflatedPartBytes) status = Z_MEM_ERROR;
    // Input used up with room left in the block means the stream was cut off. With a full block,
    // zlib may still hold output, so the loop goes round once more.
    if (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) status = Z_DATA_ERROR;
  }
  // Reached on every path after a successful inflateInit, since the loop leaves by break or by its
  // condition and never returns; zlib's state would leak otherwise.
  inflateEnd(&stream);
  if (status != Z_STREAM_END) return std::nullopt;
  return out;
}

bool hasSuffix(const std::string& text, std::string_view suffix) { return text.ends_with(suffix); }

void logReadError(std::string_view what, std::string_view error) {
  auto log = defaultLogger(LogLevel::all);
  log->error(std::string(what) + std::string(error));
  log->error(StackTrace::current().toString());
}

}  // namespace

// The order is fixed by the format: decrypt, inflate, then parse. A failure in one of these steps
// gives Failure(false), while a readable part without a header or without a comment is a success
// with "".
Result<bool, std::string> drevixCommentFromPart(std::span<const std::uint8_t> part) {
  auto settings = zelvo_buffers::deploymentBufferEncryptionSettings();
  if (settings.isFailure()) return Failure(false);
  auto decrypted = zelvo_buffers::decryptBuffer(part, settings.value());
  if (decrypted.isFailure()) return Failure(false);
  auto inflated = inflateAll(decrypted.value());
  if (!inflated) return Failure(false);
  auto drevix = zelvo_buffers::Drevix::fromBytes(std::move(*inflated));
  if (drevix.isFailure()) return Failure(false);
  const auto header = drevix.value().mainHeader();
  if (!header) return Success(std::string());
  const auto comment = header->comment();
  return Success(comment ? std::string(*comment) : std::string());
}

QCoro::Task<Result<bool, std::string>> readDrevixComment(std::filesystem::path file) {
  co_return co_await runInWorker("drevix-comment", [file](const CancellationToken&) -> Result<bool, std::string> {
    std::ifstream in(file, std::ios::binary);
    if (!in) return Failure(false);
    // Only the first part is needed: read up to the first separator, not the whole stream.
    auto end = zelvo_buffers::nextIndexOfBufferSeparator(in, 0);
    // An index of 0 would leave an empty part, so it counts as unreadable.
    if (end.isFailure() || end.value() <= 0) return Failure(false);
    std::vector<std::uint8_t> part(static_cast<std::size_t>(end.value()));
    // The search may have left the stream in a failed state, in which seekg would do nothing.
    // After the rewind, an index of 1200 reads bytes 0 to 1199.
    in.clear();
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(part.data()), static_cast<std::streamsize>(part.size()))) return Failure(false);
    return drevixCommentFromPart(part);
  });
}

QCoro::Task<Result<std::string, std::string>> readCommentFrom(std::filesystem::path file,
                                                              OmbrilexReportReaderFactory forceReaders) {
  // The check touches the disk, so it runs in a worker. With the error_code overload a path that
  // cannot be examined gives false and is reported as missing, not thrown.
  const bool exists = co_await runInWorker("comment-check", [file](const CancellationToken&) {
    std::error_code error;
    return std::filesystem::exists(file, error);
  });
  if (!exists) co_return Failure(std::string(kCommentFileMissing));
  const std::string path = file.string();
  if (hasSuffix(path, ".load") || hasSuffix(path, ".pdo")) {
    // Making the reader is inside the try too, so an exception from the factory also becomes a
    // failure text.
    try {
      auto reader = forceReaders();
      auto report = co_await reader->getMeasurementReport(file);
      if (report.isSuccess()) co_return Success(report.value().comment());
      co_return Failure(std::string(kCommentReportMissing));
    } catch (const std::exception& e) {
      logReadError("Failed to read comment, ", e.what());
      co_return Failure(std::string(kCommentReadFailed));
    }
  }
  if (hasSuffix(path, ".drevix")) {
    auto comment = co_await readDrevixComment(file);
    if (comment.isSuccess()) co_return Success(comment.value());
    co_return Failure(std::string(kCommentReadFailed));
  }
  if (hasSuffix(path, ".tesmar")) {
    try {
      // The headers hold the comment; the frames are never read for it.
      auto reader = TesmarIoMagician::createNoCache();
      auto info = co_await reader->rawInfo(file);
      if (info.isFailure()) co_return Failure(std::string(kCommentReadFailed));
      co_return Success(info.value().mainHeader.comment().value_or(""));
    } catch (const std::exception& e) {
      logReadError("Failed to read tesmar comment, ", e.what());
      co_return Failure(std::string(kCommentReadFailed));
    }
  }
  // An unknown suffix is a success with "", not an error. The comparison is exact, so "a.TESMAR"
  // ends here.
  co_return Success(std::string());
}

}  // namespace quantorium
