#pragma once
// A second process on the real library that receives one stream by name over loopback and prints
// what it got (tools/lsl_receive). Test executables that use it call
// quantorium_test_tools(<target> lsl_receive).

#include <QProcess>
#include <QStringList>

#include <chrono>
#include <optional>
#include <string>

#include "test_support.h"
#include "test_tools.h"

namespace quantorium::lsl::testing {

class Receiver {
 public:
  // `extra`: further options of the tool, e.g. {"--arrival", "1"}.
  Receiver(const std::string& name, int count, int timeoutSeconds = 60, const QStringList& extra = {}) {
    _process.setProgram(quantorium::testing::testToolPath(LSL_RECEIVE_PATH));
    _process.setArguments(QStringList{QString::fromStdString(name), "--count", QString::number(count), "--timeout",
                                      QString::number(timeoutSeconds), "--info", "1"} +
                          extra);
    _process.start();
  }
  ~Receiver() {
    if (_process.state() != QProcess::NotRunning) {
      _process.kill();
      _process.waitForFinished(5000);
    }
  }
  bool connected(std::chrono::seconds within = std::chrono::seconds(60)) {
    return quantorium::testing::pumpUntil([&] { return read().contains("connected "); }, within);
  }
  // The tool ended; true when it ended with every sample it was asked for.
  bool finished(std::chrono::seconds within = std::chrono::seconds(60)) {
    const bool ended = quantorium::testing::pumpUntil([&] {
      read();
      return _process.state() == QProcess::NotRunning;
    }, within);
    read();
    return ended && _process.exitCode() == 0;
  }
  int exitCode() const { return _process.exitCode(); }
  QStringList lines() const { return QString::fromUtf8(_output).split('\n', Qt::SkipEmptyParts); }
  QStringList samples() const {
    QStringList out;
    bool after = false;
    for (const auto& line : lines()) {
      if (after && !line.startsWith("correction ")) out << line;
      after = after || line.startsWith("connected ");
    }
    return out;
  }
  // The clock offset the reader measured to the source, none before it did.
  std::optional<double> correction() const {
    for (const auto& line : lines()) {
      if (line.startsWith("correction ")) return line.split(' ')[1].toDouble();
    }
    return std::nullopt;
  }
  std::string errors() { return _process.readAllStandardError().toStdString(); }

 private:
  const QByteArray& read() {
    _output += _process.readAllStandardOutput();
    return _output;
  }
  QProcess _process;
  QByteArray _output;
};

}  // namespace quantorium::lsl::testing
