#pragma once
// The AI tab: the user picks measurements, adds an optional context, chooses a model and enters an
// own API key (kept in the secure store under "ai_api_key_openai"), and gets an analysis of
// compact summaries of the files from the chat-completion service, which can be copied.
//
// Thread contract: the UI thread; the secure store and the summaries work in workers.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai_account/ai_analysis_request.h"
#include "ai_account/tesmar_ai_summary.h"
#include "archive_catalog/archive_indexer_bloc.h"
#include "archive_catalog/measurement_archive_page_cubit.h"
#include "core/secure_key_storage.h"
#include "foundation/stream.h"
#include "widgets/snack_bar.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTextBrowser;
class QToolButton;
class QVBoxLayout;

namespace quantorium {

inline constexpr const char* kAiApiKeyName = "ai_api_key_openai";
inline constexpr std::size_t kAsciiExcerptBytes = 200'000;

// What one file contributes to the prompt.
struct PreparedMeasurement {
  std::string content;
  std::string coverage;
};

struct PromptFile {
  std::string fileName;
  PreparedMeasurement prepared;
};

// "Summary of N sensor frames" and, with a time span, " across [about ]S s".
std::string tesmarCoverage(const TesmarAiSummary& summary);
// The start of an ASCII export, at most 200,000 bytes of it; nothing when it is empty or unreadable.
std::optional<PreparedMeasurement> readAsciiPreview(const std::filesystem::path& file);
std::string buildAiPrompt(const std::string& context, const std::vector<PromptFile>& files,
                          const std::vector<std::string>& unavailable);

class AiPage final : public QWidget {
 public:
  struct Links {
    std::shared_ptr<SecureKeyStorage> keys;
    OpenAiRequestLinks request;
    // A force file's ASCII export, or nothing when it cannot be made.
    std::function<QCoro::Task<std::optional<std::filesystem::path>>(std::filesystem::path)> exportForceAscii;
    Clock* clock = &Clock::system();
    // The local archive's pressure and force holders; null: the archive offers nothing. The list
    // is the archive tab's: its measurements by month at their indexed dates, the sample data apart.
    std::shared_ptr<MeasurementArchivePageCubit> pressureArchive;
    std::shared_ptr<MeasurementArchivePageCubit> forceArchive;
    std::shared_ptr<ArchiveIndexerBloc> indexer;  // none: the files' own dates
  };

  explicit AiPage(Links links, QWidget* parent = nullptr);
  ~AiPage() override;

  // For tests and the shell: the controls by role.
  QLineEdit* apiKeyField() const { return _keyField; }
  QPushButton* saveKeyButton() const { return _saveKey; }
  QPushButton* selectButton() const { return _select; }
  QPushButton* analyzeButton() const { return _analyze; }
  QToolButton* copyButton() const { return _copy; }
  QPlainTextEdit* contextField() const { return _context; }
  QLineEdit* customModelField() const { return _customModel; }
  QLabel* readinessLabel() const { return _readiness; }
  QLabel* resultLabel() const { return _result; }
  QLabel* keyErrorLabel() const { return _keyError; }
  const SnackBarOverlay& snackBars() const { return *_snackBars; }
  bool isKeyBusy() const { return _keyBusy; }
  bool isAnalysing() const { return _analysing; }
  // The selected files' status lines, in selection order.
  std::vector<std::pair<std::filesystem::path, QString>> selection() const;
  void chooseModel(const QString& id);  // "" for a custom model
  // The local archive's list beside the page (wide) or in its dialog (narrow).
  QWidget* archivePicker() const { return _archive; }
  QPushButton* archiveButton() const { return _archiveButton; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  enum class Status { pending, preparing, ready, failed };
  struct Input {
    std::filesystem::path file;
    Status status = Status::pending;
    std::optional<std::string> coverage;
  };

  static QCoro::Task<> loadKey(QPointer<AiPage> page);
  static QCoro::Task<> saveKey(QPointer<AiPage> page);
  static QCoro::Task<> selectMeasurements(QPointer<AiPage> page);
  static QCoro::Task<> analyze(QPointer<AiPage> page);
  QCoro::Task<std::optional<PreparedMeasurement>> prepare(std::filesystem::path file);

  std::optional<std::string> selectedModelId() const;
  std::optional<QString> readiness() const;
  void addFile(const std::filesystem::path& file);
  void refresh();
  void rebuildSelection();
  void rebuildResults();
  void rebuildArchive(QWidget* picker);
  QWidget* makeArchivePicker(QWidget* parent);
  void openArchiveDialog();

  Links _links;
  std::vector<Input> _inputs;
  QString _chosenModel;
  bool _keyBusy = true;
  bool _savedKey = false;
  bool _choosing = false;
  bool _analysing = false;
  std::optional<QString> _keyErrorText;
  std::optional<QString> _progress;
  std::optional<std::string> _answer;
  std::optional<QString> _failure;
  std::optional<QString> _modelLabel;
  std::vector<std::string> _included;
  bool _dataMissing = false;

  QButtonGroup* _models;
  QLabel* _modelDescription;
  QWidget* _customBox;
  QLineEdit* _customModel;
  QLabel* _customError;
  QLineEdit* _keyField;
  QToolButton* _revealKey;
  QPushButton* _saveKey;
  QLabel* _keyError;
  QLabel* _selectionHeading;
  QPushButton* _select;
  QVBoxLayout* _selectionRows;
  QPlainTextEdit* _context;
  QLabel* _resultModel;
  QLabel* _resultMissing;
  QLabel* _resultIncluded;
  QLabel* _result;
  QToolButton* _copy;
  QProgressBar* _busy;
  QLabel* _readiness;
  QPushButton* _analyze;
  QWidget* _archive;
  QPushButton* _archiveButton;
  QPointer<QWidget> _archiveDialogPicker;
  Subscription _pressureStates;
  Subscription _forceStates;
  Subscription _indexStates;
  bool _indexRebuildPending = false;
  std::unique_ptr<SnackBarOverlay> _snackBars;
};

}  // namespace quantorium
