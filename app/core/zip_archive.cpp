/*
 * Reads and writes complete ZIP archives in memory through minizip. Reading walks the entry list
 * and stores for each entry either its bytes or its own failure, so one damaged entry does not
 * hide the others, while a broken list fails the whole call. Writing stamps the entries with the
 * same local time and stops at the first error. Read handles close themselves, whereas the write
 * handle is closed by hand on each path.
 */
#include "core/zip_archive.h"

#include <unzip.h>
#include <zip.h>

#include <ctime>
#include <memory>

namespace quantorium {

namespace {

struct UnzipCloser {
  void operator()(void* file) const { unzClose(file); }
};
using UnzipHandle = std::unique_ptr<void, UnzipCloser>;

Result<std::string, std::string> readCurrentEntry(unzFile file) {
  if (unzOpenCurrentFile(file) != UNZ_OK) return Failure(std::string("Cannot open entry"));
  std::string bytes;
  char buffer[64 * 1024];
  int n = 0;
  while ((n = unzReadCurrentFile(file, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<std::size_t>(n));
  const int closed = unzCloseCurrentFile(file);  // checks the CRC
  if (n < 0 || closed != UNZ_OK) return Failure(std::string("Cannot decompress entry"));
  return Success(std::move(bytes));
}

}  // namespace

Result<std::string, std::vector<ZipEntry>> readZipArchive(const std::filesystem::path& path) {
  UnzipHandle file(unzOpen64(path.c_str()));
  if (!file) return Failure("Cannot open ZIP archive " + path.string());
  std::vector<ZipEntry> entries;
  int status = unzGoToFirstFile(file.get());
  while (status == UNZ_OK) {
    unz_file_info64 info{};
    char name[4096];
    if (unzGetCurrentFileInfo64(file.get(), &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) {
      return Failure("Cannot read the entry list of " + path.string());
    }
    ZipEntry entry;
    entry.name = name;
    entry.isDirectory = !entry.name.empty() && entry.name.back() == '/';
    // A failed entry is kept with its failure and the loop goes on. A directory keeps the default,
    // a success with no bytes.
    if (!entry.isDirectory) entry.bytes = readCurrentEntry(file.get());
    entries.push_back(std::move(entry));
    status = unzGoToNextFile(file.get());
  }
  // The loop also ends on a read error, so only the end-of-list status counts as a complete list.
  if (status != UNZ_END_OF_LIST_OF_FILE) return Failure("Cannot read the entry list of " + path.string());
  return Success(std::move(entries));
}

Result<std::string> writeZipArchive(const std::filesystem::path& path,
                                    const std::vector<std::pair<std::string, std::string>>& entries,
                                    const std::string& comment) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zip) return Failure("Cannot create ZIP archive " + path.string());
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  zip_fileinfo info{};
  // The month stays zero-based as in std::tm, but the year is given in full: tm_year 124 becomes
  // 2024.
  info.tmz_date = {static_cast<uInt>(local.tm_sec),  static_cast<uInt>(local.tm_min),
                   static_cast<uInt>(local.tm_hour), static_cast<uInt>(local.tm_mday),
                   static_cast<uInt>(local.tm_mon),  static_cast<uInt>(local.tm_year + 1900)};
  for (const auto& [name, bytes] : entries) {
    const bool large = bytes.size() >= 0xFFFFFFFFu;
    if (zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_DEFAULT_COMPRESSION, large ? 1 : 0) != ZIP_OK ||
        zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size())) != ZIP_OK ||
        zipCloseFileInZip(zip) != ZIP_OK) {
      // The handle has to be closed here too, or it would leak. The file begun at path is not
      // removed.
      zipClose(zip, nullptr);
      return Failure("Cannot write entry " + name + " of " + path.string());
    }
  }
  if (zipClose(zip, comment.c_str()) != ZIP_OK) return Failure("Cannot finish ZIP archive " + path.string());
  return Success<>::empty();
}

std::optional<std::string> zipComment(const std::filesystem::path& path) {
  UnzipHandle file(unzOpen64(path.c_str()));
  if (!file) return std::nullopt;
  unz_global_info64 info{};
  if (unzGetGlobalInfo64(file.get(), &info) != UNZ_OK) return std::nullopt;
  // An archive without a comment gives an empty string, which callers can tell from the nullopt of
  // an unreadable file.
  std::string comment(info.size_comment, '\0');
  if (info.size_comment > 0 &&
      unzGetGlobalComment(file.get(), comment.data(), static_cast<uLong>(comment.size() + 1)) < 0) {
    return std::nullopt;
  }
  return comment;
}

}  // namespace quantorium
