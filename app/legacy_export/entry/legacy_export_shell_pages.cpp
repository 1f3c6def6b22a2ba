/*
 * Builds the export menu and carries a chosen conversion from the click to the message box with
 * its outcome. A menu entry binds the page, the file, the dependencies and the shown metadata by
 * value into a run function; whileBusy wraps it and runDetached starts it. The run functions
 * convert first, hand the written files to registerWritten, and end in showOutcome. The page is
 * held in a QPointer and tested again after waits, because it can be destroyed while a conversion
 * is suspended. The binary exports go through runLegacyExport, which may ask for another divider
 * and call the conversion again; the texts are converted in one attempt.
 */
#include "legacy_export/entry/legacy_export_shell_pages.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QMenu>
#include <QUrl>
#include <QMessageBox>
#include <QPointer>

#include "core/file_kinds.h"
#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "legacy_export/entry/ascii_export.h"
#include "legacy_export/entry/export_device_selection.h"
#include "legacy_export/entry/legacy_pressure_dialog.h"
#include "mask_results/mask_calculation_settings_cubit.h"
#include "shell_interface/root_tree.h"
#include "shell_interface/database_connection.h"
#include "shell_interface/shell_pages.h"
#include "tesmar_files/tesmar_io_magician.h"
#include "texts/app_localizations.h"
#include "widgets/ui_texts.h"
#include "widgets/widget_tree.h"

namespace quantorium {

namespace {

// "Save file as" with what happened; "Open file manager" shows the folder of the files and
// leaves the dialog open.
void showResult(QPointer<QWidget> anchor, const QString& text, bool failed,
                std::optional<std::filesystem::path> folder = std::nullopt) {
  // The run functions arrive here after several waits, so the page may be gone by now. The written
  // files stay on disk; there is just no place left to show the result.
  if (!anchor) return;
  const auto& texts = uiTexts(anchor);
  // The window owns the box, not the page's button, so the message outlives a button that is
  // rebuilt meanwhile. It needs the heap because open() returns while the box is still on screen;
  // closing it deletes it.
  auto* box = new QMessageBox(failed ? QMessageBox::Warning : QMessageBox::Information, texts.saveFileAs(), text,
                              QMessageBox::Ok, anchor->window());
  box->setObjectName("legacyExportResult");
  box->setAttribute(Qt::WA_DeleteOnClose);
  if (folder) {
    auto* open = box->addButton(texts.openFileManager(), QMessageBox::ActionRole);
    open->setObjectName("legacyExportOpenFolder");
    // An action button would close the box: the click is taken before it does.
    QObject::disconnect(open, &QAbstractButton::clicked, nullptr, nullptr);
    // The box is the context object, so the connection ends with it, and the lambda holds its own
    // copy of the folder because the optional is gone once this function returns.
    QObject::connect(open, &QAbstractButton::clicked, box, [folder = *folder] {
      if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())))) {
        zelvoLog()->warning("Could not launch URL");
      }
    });
  }
  // open() doesn't block, so the coroutine that called finishes and the page stops being busy
  // while the message is still showing.
  box->open();
}

// One path per line, since a .mat export can hand back several files.
QString written(const AppLocalizations& texts, const std::vector<std::filesystem::path>& paths) {
  QStringList names;
  for (const auto& path : paths) names << QString::fromStdString(path.string());
  return texts.fileConvertedAndSaved(names.join("\n"));
}

// A failure with its reason, nothing written as the missing devices, else the files written.
void showOutcome(QPointer<QWidget> anchor, const std::optional<LegacyExportFailure>& failure,
                 const std::vector<std::filesystem::path>& files) {
  if (!anchor) return;
  const auto& texts = uiTexts(anchor);
  if (failure) {
    showResult(anchor, legacyExportFailureText(texts, *failure), true);
  } else if (files.empty()) {
    // Success without a file means that no device matched. It is worded through the same function
    // as the real failures, so both read alike.
    showResult(anchor, legacyExportFailureText(texts, {LegacyExportFailureKind::noMatchingDevice, ""}), true);
  } else {
    // The list isn't empty in this branch, so front() is valid. The first file's folder stands for
    // the whole list.
    showResult(anchor, written(texts, files), false, files.front().parent_path());
  }
}

// Maps the three outcomes of a single-file export to a list: a failure and Success(false) both
// give an empty one, Success(true) gives the target. showOutcome tells the first two apart by the
// failure passed beside the list.
std::vector<std::filesystem::path> writtenIf(const Result<LegacyExportFailure, bool>& done, const std::filesystem::path& target) {
  return done.isSuccess() && done.value() ? std::vector<std::filesystem::path>{target} : std::vector<std::filesystem::path>{};
}

// Each written file to the database program, before the result shows; a failure there is the
// registration's own and changes nothing here.
QCoro::Task<> registerWritten(LegacyExportDependencies dependencies, std::vector<std::filesystem::path> files,
                              std::string connection, std::optional<TesmarMetadata> metadata) {
  // The parameters are taken by value so that the coroutine's frame owns them while a registration
  // is suspended; callers pass temporaries such as a braced list.
  if (!dependencies.registerFile) co_return;
  const auto identification = metadata ? metadata->measurementIdentification() : std::nullopt;
  for (const auto& file : files) {
    // The try sits inside the loop, so a file that can't be registered is logged and the next one
    // still gets its turn.
    try {
      co_await dependencies.registerFile(file, connection, identification);
    } catch (const std::exception& error) {
      zelvoLog()->warning(std::string("Registering an exported file failed: ") + error.what());
    }
  }
}

QCoro::Task<> runSol(QPointer<QWidget> anchor, std::filesystem::path file, bool stepsOnly, LegacyExportDependencies dependencies,
                     std::optional<TesmarMetadata> shownMetadata) {
  // The header information is read before the user is asked anything, because the device dialog is
  // filled from it. An unreadable file therefore ends here, without a dialog.
  auto raw = co_await TesmarIoMagician::createNoCache()->rawInfo(file);
  if (raw.isFailure()) {
    showOutcome(anchor, LegacyExportFailure{LegacyExportFailureKind::unreadableMeasurement, "Cannot read " + file.string()}, {});
    co_return;
  }
  const auto devices = co_await selectDevicesToExport(anchor, raw.value());
  // The page may have closed while the dialog was open, and the step detection below needs a
  // living widget to read its settings from.
  if (!anchor) co_return;
  SolExportRequest request;
  request.source = file;
  request.target = stepsOnly ? LegacyFileKind::col(file).path() : LegacyFileKind::sol(file).path();
  // A side without a device becomes an empty id. With both sides empty the export matches nothing
  // and gives Success(false), which ends as the text about selecting devices.
  request.leftDeviceId = devices.leftId.value_or("");
  request.rightDeviceId = devices.rightId.value_or("");
  request.stepsOnly = stepsOnly;
  // This side names the reference insole. Without a given divider its resolution sets the scale of
  // both: 2.5 kPa on the left gives 10 / 2.5 = 4 for the right one too.
  request.chirality = devices.settingsSide();
  if (stepsOnly && dependencies.stepDetection) {
    // When the source answers none, the request keeps its default detection settings.
    if (auto detection = dependencies.stepDetection(anchor)) request.stepDetection = *detection;
  }
  // The lambda holds copies and may be called several times, once per answer to a refusal. The
  // local request stays intact, so its target can still be used after the wait.
  auto done = co_await runLegacyExport(
      anchor, [request, dependencies](LegacyExportOptions options) { return exportLegacySol(request, options, dependencies); });
  if (!done) co_return;  // the user gave up after a refusal: nothing written, nothing to say
  const auto files = writtenIf(*done, request.target);
  // What the page shows wins over what the file holds, since the page may carry identification
  // that isn't saved yet. The file's own metadata fills in when the page gave none.
  co_await registerWritten(dependencies, files, kLegacyExportConnection,
                           shownMetadata ? shownMetadata : std::optional<TesmarMetadata>(raw.value().metadata));
  showOutcome(anchor, done->failure(), files);
}

// Needs no device dialog, and the list of written files comes from the conversion itself instead
// of being derived from the target. The file's header isn't read here, so without shown metadata
// the registration gets no identification.
QCoro::Task<> runMat(QPointer<QWidget> anchor, std::filesystem::path file, LegacyExportDependencies dependencies,
                     std::optional<TesmarMetadata> shownMetadata) {
  auto done = co_await runLegacyExport(anchor, [file, dependencies](LegacyExportOptions options) {
    return exportLegacyMat(file, LegacyFileKind::mat(file).path(), options, dependencies);
  });
  if (!done) co_return;
  const auto files = done->isSuccess() ? done->value() : std::vector<std::filesystem::path>{};
  co_await registerWritten(dependencies, files, kLegacyExportConnection, shownMetadata);
  showOutcome(anchor, done->failure(), files);
}

QCoro::Task<> runText(QPointer<QWidget> anchor, std::filesystem::path file, AsciiType type,
                      LegacyExportDependencies dependencies, std::optional<TesmarMetadata> shownMetadata) {
  // The mean values follow the page's mean-pressure mode and the mask it shows.
  MeanPressureMode mode = MeanPressureMode::loadedCells;
  if (anchor) {
    // Without a page, or without such a cubit above it, the mode stays at loadedCells.
    if (auto settings = rootRead<MaskCalculationSettingsCubit>(anchor)) mode = settings->state();
  }
  AsciiExportRequest request;
  request.source = file;
  request.timeDigits = 5;
  request.type = type;
  request.target = type == AsciiType::copForce ? LegacyFileKind::fgt(file).path() : LegacyFileKind::mva(file).path();
  auto done = type == AsciiType::meanPressure
                  ? co_await convertTesmarToMva(file, request.target, mode, std::move(shownMetadata),
                                                TesmarIoMagician::createNoCache())
                  : co_await convertTesmarToAsciiHulva(request, TesmarIoMagician::createNoCache());
  const auto files = writtenIf(done, request.target);
  co_await registerWritten(dependencies, files, kDefaultConnection, shownMetadata);
  showOutcome(anchor, done.failure(), files);
}

// The in-shoe (.asc) or mat (.txt) text the entry names, and no other: an existing text is handed
// out, never overwritten.
QCoro::Task<> runAscii(QPointer<QWidget> anchor, std::filesystem::path file, bool matLayout,
                       LegacyExportDependencies dependencies, std::optional<TesmarMetadata> shownMetadata) {
  const auto target = matLayout ? LegacyFileKind::txt(file).path() : LegacyFileKind::asc(file).path();
  AsciiExportRequest request;
  request.source = file;
  request.target = target;
  request.timeDigits = 5;
  // The existence test below can be outrun by another export of the same file. With keep the
  // converter itself refuses a target that has appeared since, and that refusal is treated as a
  // success further down.
  request.existing = ExistingTarget::keep;
  std::optional<LegacyExportFailure> failure;
  std::error_code ignored;
  // The overload with an error code doesn't throw. If the lookup fails it answers false and the
  // conversion is tried, which then reports the real reason.
  if (!std::filesystem::exists(target, ignored)) {
    auto written = matLayout ? co_await convertTesmarToAsciiOstriq(request, TesmarIoMagician::createNoCache())
                             : co_await convertTesmarToAsciiHulva(request, TesmarIoMagician::createNoCache());
    // Another export of the same text that finished first wrote it.
    if (written.isFailure() && written.failure()->kind != LegacyExportFailureKind::existingFile) failure = *written.failure();
    if (written.isSuccess() && !written.value()) failure = LegacyExportFailure{LegacyExportFailureKind::noMatchingDevice, ""};
  }
  // A text that was already there takes this path too: it is registered and shown like a new one.
  if (!failure) co_await registerWritten(dependencies, {target}, kDefaultConnection, shownMetadata);
  showOutcome(anchor, failure, failure ? std::vector<std::filesystem::path>{} : std::vector<std::filesystem::path>{target});
}

// The page is busy for the whole run, failures included.
QCoro::Task<> whileBusy(std::function<void(bool)> onBusyChanged, std::function<QCoro::Task<>()> run) {
  if (onBusyChanged) onBusyChanged(true);
  // The exception is parked so that the busy mark is taken back first. Rethrown straight from the
  // handler it would skip that call and leave the page busy.
  std::exception_ptr failed;
  try {
    co_await run();
  } catch (...) {
    failed = std::current_exception();
  }
  if (onBusyChanged) onBusyChanged(false);
  if (failed) std::rethrow_exception(failed);
}

}  // namespace

QString legacyExportFailureText(const AppLocalizations& texts, const LegacyExportFailure& failure) {
  // The kind alone isn't enough, because the details are optional. A range refusal without them
  // falls through to the general text below instead of reading an empty optional.
  if (failure.kind == LegacyExportFailureKind::pressureRange && failure.pressureRange) {
    const auto& range = *failure.pressureRange;
    // A peak of 700 kPa on M1 with divider 4 reads as 700.0 against a range of 625.0.
    return texts.legacyPressureRangeExceeded(QString::fromStdString(range.device), QString::number(range.peakPressureKPa, 'f', 1),
                                             QString::number(range.rangeKPa(), 'f', 1), texts.legacyPressureExportOnly());
  }
  if (failure.kind == LegacyExportFailureKind::noMatchingDevice) return texts.selectDevicesForExport();
  if (failure.kind == LegacyExportFailureKind::inShoeGrid && failure.inShoeGrid) {
    const auto& grid = *failure.inShoeGrid;
    return texts.legacyInShoeGridExceeded(grid.label, QString::fromStdString(grid.device), grid.cells, grid.gridSize);
  }
  QString text = failure.kind == LegacyExportFailureKind::unwritableValue ? texts.legacyExportValueNotWritable()
                                                                          : texts.errorConvertingFiles();
  // The reason follows after a blank line; an empty message adds nothing, so the text doesn't end
  // in empty lines.
  if (!failure.message.empty()) text += "\n\n" + QString::fromStdString(failure.message);
  return text;
}

void openMeasurementExportMenu(QWidget* anchor, const std::filesystem::path& file, const LegacyExportDependencies& dependencies,
                               bool popUp, std::function<void(bool)> onBusyChanged,
                               std::optional<TesmarMetadata> shownMetadata) {
  const auto& texts = uiTexts(anchor);
  // The menu belongs to the anchor and deletes itself on closing. With popUp false it isn't shown
  // here, so it stays a child of the anchor, and a later call adds another of the same name.
  auto* menu = new QMenu(anchor);
  menu->setObjectName("legacyExportMenu");
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QPointer<QWidget> place = anchor;
  auto add = [&](const QString& label, const char* name, std::function<QCoro::Task<>()> run) {
    QAction* action = menu->addAction(label);
    action->setObjectName(name);
    // Starting the task copies run and onBusyChanged into the frame of whileBusy, so the
    // conversion goes on when the closing menu deletes its action and this connection with it.
    QObject::connect(action, &QAction::triggered, anchor,
                     [run = std::move(run), onBusyChanged] { runDetached(whileBusy(onBusyChanged, run)); });
  };
  const auto m = shownMetadata;
  add(texts.exportToHulvaSol(), "legacyExport-sol", [place, file, dependencies, m] { return runSol(place, file, false, dependencies, m); });
  add(texts.exportToOstriqMat(), "legacyExport-mat", [place, file, dependencies, m] { return runMat(place, file, dependencies, m); });
  add(texts.exportToAsciiAsc(), "legacyExport-asc", [place, file, dependencies, m] { return runAscii(place, file, false, dependencies, m); });
  add(texts.exportToHulvaFilteredCol(), "legacyExport-col",
      [place, file, dependencies, m] { return runSol(place, file, true, dependencies, m); });
  add(texts.exportToAsciiFgt(), "legacyExport-fgt",
      [place, file, dependencies, m] { return runText(place, file, AsciiType::copForce, dependencies, m); });
  add(texts.exportToAsciiMva(), "legacyExport-mva",
      [place, file, dependencies, m] { return runText(place, file, AsciiType::meanPressure, dependencies, m); });
  add(texts.exportToAsciiTxt(), "legacyExport-txt", [place, file, dependencies, m] { return runAscii(place, file, true, dependencies, m); });
  // popup() returns at once, unlike exec(). The menu opens at the lower left corner of the anchor.
  if (popUp) menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height())));
}

void installLegacyExportShellPages(ShellPages& pages, LegacyExportDependencies dependencies) {
  // The dependencies are copied into the callback, which is called long after this function has
  // returned.
  pages.exportMeasurementAs = [dependencies](QWidget* anchor, const std::filesystem::path& file,
                                             std::function<void(bool)> onBusyChanged,
                                             std::optional<TesmarMetadata> shownMetadata) {
    openMeasurementExportMenu(anchor, file, dependencies, true, std::move(onBusyChanged), std::move(shownMetadata));
  };
  pages.exportMeasurementAsAscii = [](std::filesystem::path file, QWidget* place) {
    // Without a place there is no tree to search for the converter, so null is passed on. The
    // pressure files can still be converted then.
    return exportMeasurementAsAsciiFile(place ? rootRead<OmbrilexAsciiConverterCubit>(place) : nullptr, std::move(file));
  };
}

}  // namespace quantorium
