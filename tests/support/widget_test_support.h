#pragma once
// Helpers of the widget tests: scripted file dialogs, waiting for a condition while the event loop
// runs, finding the dialog a page opened, and screenshots.

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPushButton>
#include <QWidget>

#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <stdexcept>

#include "widgets/file_picker.h"
#include "foundation/persisted_state_store.h"

namespace quantorium::testing {

// Answers each dialog with the next scripted answer (none, or no answer left: the user cancels) and
// records the calls. An answer of {"!throw"} makes the dialog fail.
class ScriptedFileDialogs final : public FileDialogs {
 public:
  struct Call {
    QString kind;
    std::optional<QString> title;
    std::optional<QString> initialDirectory;
    QStringList extensions;
    QString suggestedName;
  };
  std::deque<std::optional<QStringList>> answers;
  std::vector<Call> calls;

  QCoro::Task<std::optional<QString>> openFile(std::optional<QString> dir, QStringList ext) override {
    calls.push_back({"openFile", std::nullopt, dir, ext, {}});
    co_return first(next());
  }
  QCoro::Task<std::optional<QStringList>> openFiles(std::optional<QString> title, std::optional<QString> dir,
                                                    QStringList ext) override {
    calls.push_back({"openFiles", title, dir, ext, {}});
    co_return next();
  }
  QCoro::Task<std::optional<QString>> directory(QString title, std::optional<QString> dir) override {
    calls.push_back({"directory", title, dir, {}, {}});
    co_return first(next());
  }
  QCoro::Task<std::optional<QString>> saveFile(QString title, std::optional<QString> dir, QStringList ext,
                                               QString name) override {
    calls.push_back({"saveFile", title, dir, ext, name});
    co_return first(next());
  }

 private:
  std::optional<QStringList> next() {
    if (answers.empty()) return std::nullopt;
    auto answer = answers.front();
    answers.pop_front();
    if (answer && answer->value(0) == "!throw") throw std::runtime_error("dialog crashed");
    return answer;
  }
  static std::optional<QString> first(const std::optional<QStringList>& answer) {
    if (!answer || answer->isEmpty()) return std::nullopt;
    return answer->front();
  }
};

// A picker over scripted dialogs, for the widgets it is offered to.
class ScriptedPicker {
 public:
  ScriptedPicker()
      : dialogs(std::make_shared<ScriptedFileDialogs>()),
        picker(std::make_shared<FilePicker>(dialogs, std::make_shared<InMemoryPersistedStateStore>())) {}
  // `at` and everything below it pick through the scripted dialogs.
  void offerTo(QObject* at) { offerFilePicker(at, picker.get()); }
  std::shared_ptr<ScriptedFileDialogs> dialogs;
  std::shared_ptr<FilePicker> picker;
};

// Runs the event loop until the condition holds; false after the time-out.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10'000) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > timeoutMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// The open dialog with that object name, waiting for it to appear.
inline QDialog* openDialog(const char* name) {
  QDialog* found = nullptr;
  waitUntil([&] {
    for (QWidget* w : QApplication::allWidgets()) {
      auto* dialog = qobject_cast<QDialog*>(w);
      if (dialog && dialog->objectName() == name && dialog->isVisible()) {
        found = dialog;
        return true;
      }
    }
    return false;
  }, 3000);
  return found;
}

inline QPushButton* buttonNamed(QWidget* in, const QString& name) { return in->findChild<QPushButton*>(name); }

// Writes the widget as a PNG into "screenshots" beside the test executable in the build tree (or
// into QUANTORIUM_SCREENSHOT_DIR) so a person can look at the page.
inline std::filesystem::path saveScreenshot(QWidget* widget, const std::string& name) {
  std::filesystem::path dir;
  if (const char* chosen = std::getenv("QUANTORIUM_SCREENSHOT_DIR")) {
    dir = chosen;
  } else {
    dir = std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / "screenshots";
  }
  std::filesystem::create_directories(dir);
  const auto path = dir / (name + ".png");
  widget->grab().save(QString::fromStdString(path.string()), "PNG");
  return path;
}

}  // namespace quantorium::testing
