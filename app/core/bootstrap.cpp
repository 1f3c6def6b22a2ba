#include "core/bootstrap.h"

#include <fstream>
#include <sstream>

#include "core/app_config_holder.h"
#include "foundation/named_loggers.h"
#include "core/log_record_writer.h"
#include "core/logging_archive.h"

namespace quantorium {

namespace {

std::unique_ptr<LogPrinter> bootstrapPrinter() {
  return std::make_unique<StringPrefixPrinter>(std::make_unique<SimplePrinter>(true), Prefix::constant("[Bootstrap]: "));
}

std::shared_ptr<Logger> consoleOnlyBootstrapLogger() {
  LoggerParts parts;
  parts.filter = std::make_unique<ThresholdFilter>(LogLevel::all);
  parts.printer = bootstrapPrinter();
  parts.output = std::make_unique<ConsoleOutput>();
  return std::make_shared<Logger>(std::move(parts));
}

std::string trimmedLine(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r\n\f\v");
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t\r\n\f\v") - begin + 1);
}

void expireBootstrapLogs(const std::filesystem::path& sourceDir, Logger& log) {
  try {
    const auto cutoff = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(kBootstrapLogRetentionSeconds);
    std::vector<std::filesystem::path> expired;
    for (const auto& entry : std::filesystem::directory_iterator(sourceDir)) {
      if (entry.symlink_status().type() != std::filesystem::file_type::regular) continue;
      const std::string name = entry.path().filename().string();
      if (name.rfind(".bootstrap-", 0) != 0 || name.size() < 21 || name.substr(name.size() - 10) != ".zelvo_log") continue;
      if (std::filesystem::last_write_time(entry.path()) < cutoff) expired.push_back(entry.path());
    }
    for (const auto& file : expired) std::filesystem::remove(file);
  } catch (const std::exception& e) {
    log.warning("Could not remove expired bootstrap logs", {.error = e.what()});
  }
}

}  // namespace

std::shared_ptr<Logger> fileAndConsoleLogger(const std::filesystem::path& file,
                                             std::shared_ptr<const LogRecordCodec> codec) {
  auto writer = LogRecordWriter::open(file, std::move(codec));
  if (writer.isFailure()) {
    auto logger = consoleOnlyBootstrapLogger();
    logger->warning("Cannot open the bootstrap log: " + *writer.failure());
    return logger;
  }
  LoggerParts parts;
  parts.filter = std::make_unique<ThresholdFilter>(LogLevel::all);
  parts.printer = bootstrapPrinter();
  parts.output = std::make_unique<LogFileAndConsoleOutput>(writer.value());
  return std::make_shared<Logger>(std::move(parts));
}

Logger& Bootstrap::logger() const { return _log ? *_log : *zelvoLog(); }

void Bootstrap::close() {
  if (auto logger = std::exchange(_log, nullptr)) logger->close();
}

Result<std::string, std::string> Bootstrap::appConfigDir(const std::filesystem::path& sourceDir) {
  Logger& log = logger();
  const auto redirect = sourceDir / kBootstrapRedirectFileName;
  std::error_code ec;
  if (!std::filesystem::exists(redirect, ec)) {
    log.debug("No bootstrap file found at " + redirect.string() + ". Using source dir as bootstrap dir.");
    return Success(sourceDir.string());
  }
  std::ifstream in(redirect, std::ios::binary);
  std::ostringstream buffer;
  if (in) buffer << in.rdbuf();
  if (!in || in.bad() || std::filesystem::is_directory(redirect, ec)) {
    const std::string failure = "Error\nCannot read " + redirect.string() + "\nStrackTrace\n" + StackTrace::current().toString();
    log.error(failure);
    return Failure(failure);
  }
  const std::string target = trimmedLine(buffer.str());
  log.info(std::string(kBootstrapRedirectFileName) + " contents (in \"\"): \"" + target + "\"");
  if (!target.empty() && std::filesystem::is_directory(target, ec)) {
    log.info("Using dir \"" + target + "\" from " + std::string(kBootstrapRedirectFileName));
    return Success(target);
  }
  const std::string failure = "Cannot find app config dir \"" + target + "\".";
  log.warning(failure);
  return Failure(failure);
}

Result<std::string, BootstrapResult> Bootstrap::invoke(const std::filesystem::path& sourceDir,
                                                       std::shared_ptr<const LogRecordCodec> codec,
                                                       AppConfigHolder& config) {
  const auto logFile = sourceDir / (".bootstrap-" + createLogWriterId() + ".zelvo_log");
  if (codec) {
    _log = fileAndConsoleLogger(logFile, std::move(codec));
  } else {
    _log = consoleOnlyBootstrapLogger();  // no key: nothing goes to disk in clear
  }
  Logger& log = logger();
  expireBootstrapLogs(sourceDir, log);
  log.info("Log file: " + logFile.string());

  auto folder = appConfigDir(sourceDir);
  if (folder.isFailure()) return Failure(*folder.failure());
  BootstrapResult result{std::filesystem::path(folder.value()) / kAppConfigFileName};
  config.setLog(_log);
  log.info("Complete. " + folder.toString());
  return Success(result);
}

}  // namespace quantorium
