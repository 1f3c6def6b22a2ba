#pragma once
// The log reader tab (LogViewerPage) and the settings card that exports a day of the log archive
// as a ZIP (LogArchiveDropdown).

#include <QCoro/QCoroTask>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QStackedWidget;
class QToolButton;

namespace quantorium {

class LogCubit;
class LoggingArchive;
class LogRecordCodec;
class ZelvoLogViewer;

class LogViewerPage : public QWidget {
 public:
  // Reads through the archive's codec; live files of the archive are flushed before they are read.
  explicit LogViewerPage(LoggingArchive& archive, QWidget* parent = nullptr);
  ~LogViewerPage() override;

  LogCubit& cubit() { return *_controller; }
  bool isBusy() const { return _busy; }

  // The open action: pick files and replace the loaded ones.
  void open();

 private:
  void render();

  std::unique_ptr<LogCubit> _controller;
  bool _busy = false;
  std::optional<QString> _errorText;
  QToolButton* _openButton;
  QStackedWidget* _body;
  QLabel* _error;
  ZelvoLogViewer* _viewer;
};

// Opens a folder in the system's file browser.
using OpenUrl = std::function<void(const QUrl&)>;

class LogArchiveDropdown : public QWidget {
 public:
  // Without openUrl the desktop's URL handler opens the folder.
  explicit LogArchiveDropdown(LoggingArchive& archive, OpenUrl openUrl = {}, QWidget* parent = nullptr);

  // What choosing a day does: export it on a worker, then show the folder of the ZIP.
  void exportDay(const std::string& day);
  QComboBox* dayChooser() const { return _days; }

 private:
  QCoro::Task<> listDays();
  QCoro::Task<> exportInBackground(std::string day);

  LoggingArchive& _archive;
  OpenUrl _openUrl;
  QComboBox* _days;
};

}  // namespace quantorium
