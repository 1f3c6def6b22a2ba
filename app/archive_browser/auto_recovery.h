#pragma once
// Auto recovery of force measurement files: whether a file is damaged in a way a rewrite of its
// chunks repairs, the state holder that repairs it and moves the repaired file into place, the
// dialog that asks and shows the repair, and the gate page that stands in front of a force page.
//
// Thread contract: the UI thread; reading, repairing and moving files run on workers.
#include <QCoro/QCoroTask>
#include <QDialog>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/file_storage_repository.h"
#include "force_files/ombrilex_io_repository.h"
#include "force_files/pdo_load_file.h"
#include "foundation/result.h"
#include "foundation/state_holder.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace quantorium {

// True when reading the file's first frames fails for a reason a chunk rewrite repairs.
QCoro::Task<bool> isMeasurementNecessaryToAutoRecover(std::filesystem::path file);

enum class AutoRecoveryFailure {
  notRepairable,  // the front end could not rewrite the file
  notPutInPlace,  // the repaired file could not be moved into place
};

struct AutoRecoveryState {
  std::filesystem::path file;  // the damaged file; after the repair the repaired one
  bool isRecovering = false;
  bool isDone = false;
  // A stopped repair: the damaged file is where it was.
  std::optional<AutoRecoveryFailure> failure;
  std::string failureDetail;
  bool operator==(const AutoRecoveryState&) const = default;
};
std::string toString(const AutoRecoveryState& state);

// Puts the repaired file in place. The damaged contents first go to a "_corrupted" copy in the
// temporary folder (beside an earlier copy of that name, never over it). The repaired file then
// replaces the damaged one when that lies in the force archive folder; a damaged file from
// elsewhere gets the archive path of the date in its name (beside a file that is there already)
// and is removed once the repaired file is in place. Every copy is flushed before it is moved.
// Gives the repaired file's path.
Result<std::string, std::filesystem::path> finalizeRecoveredFiles(const std::filesystem::path& damaged,
                                                                  const std::filesystem::path& sanitised,
                                                                  const FileStorageRepository& storage);

class AutoRecoveryCubit : public Cubit<AutoRecoveryState>, public std::enable_shared_from_this<AutoRecoveryCubit> {
 public:
  static std::shared_ptr<AutoRecoveryCubit> create(std::filesystem::path file, std::shared_ptr<OmbrilexIOrepository> io,
                                                   FileStorageRepository storage);

  // Ignored while a repair runs and after one finished.
  QCoro::Task<> recover();

 private:
  AutoRecoveryCubit(std::filesystem::path file, std::shared_ptr<OmbrilexIOrepository> io, FileStorageRepository storage);

  std::shared_ptr<OmbrilexIOrepository> _io;
  FileStorageRepository _storage;
};

// Asks whether to repair the file, shows the repair's progress and its end. result() is the
// repaired file once the user confirmed the finished repair; none when declined or dismissed.
class AutoRecoveryFileDialog : public QDialog {
 public:
  AutoRecoveryFileDialog(std::filesystem::path file, std::shared_ptr<OmbrilexIOrepository> io,
                         FileStorageRepository storage, QWidget* parent = nullptr);
  ~AutoRecoveryFileDialog() override;

  const std::optional<std::filesystem::path>& repairedFile() const { return _repaired; }
  AutoRecoveryCubit& cubit() { return *_cubit; }

 private:
  void render(const AutoRecoveryState& state);

  std::shared_ptr<AutoRecoveryCubit> _cubit;
  std::optional<std::filesystem::path> _repaired;
  Subscription _subscription;
  QLabel* _title = nullptr;
  QLabel* _content = nullptr;
  QProgressBar* _progress = nullptr;
  QPushButton* _no = nullptr;
  QPushButton* _yes = nullptr;
  QPushButton* _ok = nullptr;
};

// Shows the recovery dialog over `over` and gives the repaired file, or none.
using AutoRecoveryHandOff =
    std::function<QCoro::Task<std::optional<std::filesystem::path>>(QWidget* over, std::filesystem::path file)>;
AutoRecoveryHandOff autoRecoveryDialogHandOff(std::shared_ptr<OmbrilexIOrepository> io, FileStorageRepository storage);

// The page in front of a force measurement page: a spinner while the check runs, then the page of
// the file, or, for a file to repair, the hand-off and then the page of the repaired file. Declined
// or dismissed, it leaves through `back`. A .pdo file is never offered for repair: its page reads
// the file's conversion, kept as long as the gate, and names the user's file; one that cannot be
// converted is told and left.
class CheckNeedsAutoRecovery : public QWidget {
 public:
  // `file`: the user's file, which the page names; `readFrom`: what the page's readers open.
  using PageBuilder = std::function<QWidget*(const std::filesystem::path& file, const std::filesystem::path& readFrom,
                                             std::function<void()> back)>;
  using Check = std::function<QCoro::Task<bool>(std::filesystem::path file)>;

  CheckNeedsAutoRecovery(std::filesystem::path file, PageBuilder builder, AutoRecoveryHandOff handOff,
                         std::function<void()> back, QWidget* parent = nullptr, Check check = isMeasurementNecessaryToAutoRecover);

  // The file whose page is shown, or will be: the user's file, or the one repaired from it.
  const std::filesystem::path& fileToShow() const { return _fileToShow; }
  // What that page reads: the file to show, or its private conversion.
  const std::filesystem::path& fileToRead() const { return _fileToRead ? *_fileToRead : _fileToShow; }
  // The builder's page once shown; null before.
  QWidget* page() const { return _page; }

 private:
  QCoro::Task<> run(Check check);
  void showPage();

  std::filesystem::path _fileToShow;
  std::optional<std::filesystem::path> _fileToRead;
  PageBuilder _builder;
  AutoRecoveryHandOff _handOff;
  std::function<void()> _back;
  QWidget* _waiting = nullptr;
  QWidget* _page = nullptr;
  std::shared_ptr<PdoLoadFile> _pdo;
};

}  // namespace quantorium
