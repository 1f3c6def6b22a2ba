/*
 * Shows the progress of downloading the recordings of all devices and combining them into
 * measurements, then offers to add the results to the archive. Each state of the cubit is drawn as
 * a new view that replaces the previous one. The cubit and the archive come through the
 * constructor or, if no cubit was given, from the root tree when the page is shown; attach then
 * starts listening and draws the current state. The back and add buttons start coroutines that may
 * wait for a dialog, so these check that the page still exists before they touch it again.
 */
#include "shell/download_all_measurements_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "core/measurement_file_names.h"
#include "shell/global_dependency_injection.h"
#include "shell_interface/shell_dialogs.h"
#include "texts/app_localizations.h"
#include "widgets/page_navigator.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_texts.h"
#include "widgets/widget_tree.h"

namespace quantorium {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

QLabel* label(const QString& text, QWidget* parent, const char* name = nullptr) {
  auto* l = new QLabel(text, parent);
  l->setWordWrap(true);
  if (name) l->setObjectName(name);
  return l;
}

QLabel* checkMark(QWidget* parent, int size) {
  auto* mark = new QLabel(QString::fromUtf8("\u2714"), parent);
  mark->setObjectName("doneMark");
  mark->setStyleSheet(QString("color: #2e7d32; font-size: %1px;").arg(size));
  return mark;
}

// Equal minimum and maximum of 0 make Qt draw a busy indicator instead of a share done, for steps
// whose length isn't known.
QProgressBar* busy(QWidget* parent) {
  auto* bar = new QProgressBar(parent);
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  return bar;
}

// Rounds to the nearest kilobyte, halves upwards for positive sizes: 1536 bytes are 1.5 and give
// 2, while 500 bytes give 0.
std::int64_t kilobytes(std::int64_t bytes) { return std::llround(double(bytes) / 1024.0); }

// Always two decimals: 1 of 3 bytes reads "33.33". An unknown or empty total reads "0.00", which
// avoids a division by zero.
QString percentText(const DownloadFileProgress& p) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", p.total > 0 ? double(p.received) / double(p.total) * 100.0 : 0.0);
  return text;
}

// The switch has no default, so compilers that warn about unhandled enumerators can point out a
// newly added status. A value outside the enumerators gives an empty text.
QString statusText(const AppLocalizations& t, SyncTesmarFromRawFileStatus status) {
  switch (status) {
    case SyncTesmarFromRawFileStatus::syncDone: return t.syncCompleted();
    case SyncTesmarFromRawFileStatus::syncFile: return t.syncingFiles();
    case SyncTesmarFromRawFileStatus::createMeasurement: return t.creatingMeasurement();
    case SyncTesmarFromRawFileStatus::parseFwFile: return t.parsingRawFile();
  }
  return {};
}

// What failed, in the user's language; the device's own text stays in the log.
QString downloadFailureText(const AppLocalizations& t, const TesmarDownloadFailure& failure) {
  using K = TesmarDownloadFailure::Kind;
  const QString subject = q(failure.subject);
  switch (failure.kind) {
    case K::listing: return t.sdListingFailed(subject);
    case K::noRecordings: return t.sdNoRecordings(subject);
    case K::noRecordingOfMeasurement: return t.sdNoRecordingOfMeasurement(subject);
    case K::transfer: return t.sdTransferFailed(subject);
    case K::localFile: return t.sdLocalFileFailed(subject);
    case K::unreadableRecording: return t.sdUnreadableRecording(subject);
    case K::zeroRate: return t.sdZeroRate(subject);
    case K::noCells: return t.sdNoCells(subject);
    case K::writeFailed: return t.sdWriteFailed();
  }
  return {};
}

}  // namespace

DownloadAllMeasurementsPage::DownloadAllMeasurementsPage(std::shared_ptr<DownloadAllMeasurementsCubit> cubit,
                                                         std::shared_ptr<TesmarMeasurementArchiveRepository> archive,
                                                         QWidget* parent)
    : QWidget(parent), _cubit(std::move(cubit)), _archive(std::move(archive)) {
  setObjectName("downloadAllMeasurementsPage");
  const auto& t = uiTexts(this);
  auto* column = new QVBoxLayout(this);
  auto* bar = new QHBoxLayout();
  auto* back = new QPushButton(QString::fromUtf8("\u2190"), this);
  back->setObjectName("backButton");
  back->setToolTip(t.back());
  connect(back, &QPushButton::clicked, this, [this] { goBack(); });
  bar->addWidget(back);
  bar->addWidget(label(t.downloadAllPageTitle(), this, "pageTitle"), 1);
  column->addLayout(bar);
  auto* heading = label(t.downloadingAllMeasurements(), this, "heading");
  heading->setAlignment(Qt::AlignCenter);
  QFont font = heading->font();
  font.setPointSizeF(font.pointSizeF() * 1.2);
  font.setBold(true);
  heading->setFont(font);
  column->addWidget(heading);
  column->addSpacing(16);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  _body = new QWidget(scroll);
  _bodyLayout = new QVBoxLayout(_body);
  scroll->setWidget(_body);
  column->addWidget(scroll, 1);
  // Comes last because attach draws at once and render needs the body and its layout.
  if (_cubit) attach();
}

// A page made without a cubit looks it up here, as it may not have been in the tree while it was
// constructed. The lookup is repeated on each show until a cubit is found; after that the holders
// are kept, so the page doesn't subscribe twice.
void DownloadAllMeasurementsPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!_cubit) {
    _cubit = rootRead<DownloadAllMeasurementsCubit>(this);
    _archive = rootRead<TesmarMeasurementArchiveRepository>(this);
    if (_cubit) attach();
  }
}

// Listening alone would leave the page empty until the next change, so the current state is drawn
// as well. The body and its layout must exist before this is called.
void DownloadAllMeasurementsPage::attach() {
  _subscription = _cubit->stream().listen([this](const DownloadAllMeasurementsState& state) { render(state); });
  render(_cubit->state());
}

void DownloadAllMeasurementsPage::render(const DownloadAllMeasurementsState& state) {
  const auto& t = uiTexts(this);
  // takeAt passes on only the layout item, not the widget it manages, which is why the two are
  // disposed of separately.
  while (auto* item = _bodyLayout->takeAt(0)) {
    // Hidden at once: a state may follow before the event loop deletes it.
    if (auto* w = item->widget()) {
      w->hide();
      // The old view stays a child of the body until the event loop deletes it. Renaming it lets a
      // search for "progressView" find only the new one.
      w->setObjectName("replacedProgressView");
      w->deleteLater();
    }
    delete item;
  }
  auto* content = new QWidget(_body);
  content->setObjectName("progressView");
  auto* layout = new QVBoxLayout(content);
  _bodyLayout->addWidget(content);
  const auto& progress = state.progress;
  if (std::holds_alternative<MeasurementCombinerInitial>(progress)) {
    layout->addWidget(busy(content));
  } else if (const auto* downloading = std::get_if<MeasurementCombinerDownloading>(&progress)) {
    // Laid out from the bottom up: the device downloading now is at the bottom.
    for (auto device = downloading->fileProgress.rbegin(); device != downloading->fileProgress.rend(); ++device) {
      layout->addWidget(label(t.sdDownloadDevice(q(device->first)), content, "deviceLine"));
      // The counts are kept apart from the file progress, so a device may have files listed before
      // it has a count; its line of totals is then left out.
      const auto count = downloading->deviceCounts.find(device->first);
      if (count != downloading->deviceCounts.end()) {
        layout->addWidget(label(t.sdDownloadFiles(count->second.currentlyDownloaded, count->second.total), content, "filesLine"));
      }
      for (auto file = device->second.rbegin(); file != device->second.rend(); ++file) {
        auto* row = new QHBoxLayout();
        row->addWidget(label(q(file->first), content, "fileName"), 1);
        const auto& p = file->second;
        row->addWidget(label(t.sdDownloadFileProgress(percentText(p), int(kilobytes(p.received)), int(kilobytes(p.total))),
                             content, "fileProgress"));
        row->addSpacing(8);
        // An empty file, 0 of 0 bytes, counts as finished here and gets the check mark.
        if (p.received == p.total) {
          row->addWidget(checkMark(content, 18));
        } else {
          auto* bar = new QProgressBar(content);
          bar->setFixedSize(24, 24);
          bar->setTextVisible(false);
          // A fixed scale of 1000 steps keeps large byte counts out of the bar's int range. For
          // example, 1536 of 4096 bytes is 0.375 and sets the bar to 375.
          bar->setRange(0, 1000);
          bar->setValue(p.total > 0 ? int(1000 * double(p.received) / double(p.total)) : 0);
          row->addWidget(bar);
        }
        layout->addLayout(row);
      }
    }
  } else if (std::holds_alternative<MeasurementCombinerMatching>(progress)) {
    layout->addWidget(label(t.matchingDownloadedFiles(), content));
    layout->addSpacing(8);
    layout->addWidget(busy(content));
  } else if (const auto* serializing = std::get_if<MeasurementCombinerSerializing>(&progress)) {
    layout->addWidget(label(t.serializingDownloadedFiles(), content));
    layout->addSpacing(8);
    // Walked backwards, so the last entry stands at the top. The key is a number of microseconds
    // since the epoch of SystemTime, turned below into a local date and time for the title.
    for (auto entry = serializing->statusByRecording.rbegin(); entry != serializing->statusByRecording.rend(); ++entry) {
      auto* row = new QHBoxLayout();
      const auto time = formatLocalTime(SystemTime(std::chrono::microseconds(entry->first)), "dd-MM-yyyy HH:mm:ss");
      auto* texts = new QVBoxLayout();
      texts->addWidget(label(t.measurementFrom(q(time)), content, "recordingTitle"));
      texts->addWidget(label(statusText(t, entry->second), content, "recordingStatus"));
      row->addLayout(texts, 1);
      if (entry->second == SyncTesmarFromRawFileStatus::syncDone) {
        row->addWidget(checkMark(content, 18));
      } else {
        auto* waiting = busy(content);
        waiting->setObjectName("waitingMark");
        waiting->setFixedSize(24, 12);
        row->addWidget(waiting);
      }
      layout->addLayout(row);
    }
  } else if (const auto* completed = std::get_if<MeasurementCombinerCompleted>(&progress)) {
    auto* mark = checkMark(content, 48);
    layout->addWidget(mark, 0, Qt::AlignCenter);
    const int n = int(completed->result.combined.size());
    auto* found = label(t.foundAndSynchronised(n), content, "foundText");
    found->setAlignment(Qt::AlignCenter);
    layout->addWidget(found);
    auto* add = new QPushButton(t.addMeasurementsToArchive(), content);
    add->setObjectName("addToArchiveButton");
    // The click carries no file list: addFlow reads the combined files from the cubit's state when
    // it runs.
    connect(add, &QPushButton::clicked, this, [this] { addToArchive(); });
    layout->addWidget(add, 0, Qt::AlignCenter);
    // Failures are shown in addition to the result, so recordings that were combined can still be
    // added when others failed.
    if (!completed->result.failed.empty()) {
      auto* divider = new QFrame(content);
      divider->setFrameShape(QFrame::HLine);
      layout->addWidget(divider);
      auto* warning = new QHBoxLayout();
      auto* icon = label(QString::fromUtf8("\u26A0"), content, "warningIcon");
      icon->setStyleSheet("color: #f9a825;");
      warning->addWidget(icon);
      warning->addSpacing(8);
      warning->addWidget(label(t.someMeasurementsFailedToSync(), content, "warningText"), 1);
      layout->addLayout(warning);
      layout->addSpacing(8);
      for (const auto& [id, time] : completed->result.failed) {
        layout->addWidget(label(t.failedSyncRecording(q(id), q(time)), content, "failedRecording"));
      }
    }
  } else if (const auto* error = std::get_if<MeasurementCombinerError>(&progress)) {
    QString message;
    // The cases run from specific to general. A failure that carries the file-too-big cause gets
    // its own text. "No devices" is recognised by its exact wording, and only without a structured
    // failure, so changing that wording in the cubit would send it to the general branch. That
    // branch translates a structured failure by its kind and otherwise shows the message as it
    // came.
    if (error->failure && error->failure->failure && error->failure->failure->is<FileTooBigSensorControllerFailure>()) {
      message = t.sdFileTooBig();
    } else if (!error->failure && error->message == "No devices") {
      message = t.noDevicesToDownload();
    } else {
      message = t.failedToCombineMeasurements(error->failure ? downloadFailureText(t, *error->failure) : q(error->message));
    }
    auto* text = label(t.errorWithMessage(message), content, "errorText");
    text->setStyleSheet("color: #c62828;");
    layout->addWidget(text);
  }
  // Takes up the spare height, so that short views stay at the top of the scroll area.
  layout->addStretch(1);
  // Made after the page was shown: it shows only when told.
  content->show();
}

// The task is stored in the page, so it outlasts the click handler that started it while the
// dialog is open.
void DownloadAllMeasurementsPage::goBack() { _flows.push_back(backFlow()); }
void DownloadAllMeasurementsPage::addToArchive() { _flows.push_back(addFlow()); }

// Pops the navigator found from this page; without one nothing happens.
void DownloadAllMeasurementsPage::leave() {
  if (auto* navigator = findInTree<PageNavigator>(this)) navigator->pop();
}

// Asks only while files are being downloaded; in any other state the page is left at once. Either
// answer leaves the page, but only "yes" cancels the download. The guard is tested after the wait
// because the page may be deleted while the dialog is open.
QCoro::Task<> DownloadAllMeasurementsPage::backFlow() {
  QPointer<DownloadAllMeasurementsPage> self = this;
  const auto& t = uiTexts(this);
  if (_cubit && std::holds_alternative<MeasurementCombinerDownloading>(_cubit->state().progress)) {
    const auto answer = co_await askDialog(this, "cancelDownloadDialog", t.cancelDownloadTitle(), t.cancelDownloadQuestion(),
                                           {{"yes", t.yes()}, {"no", t.no()}});
    if (self && answer == QString("yes")) _cubit->cancelDownload();
  }
  if (self) leave();
}

QCoro::Task<> DownloadAllMeasurementsPage::addFlow() {
  QPointer<DownloadAllMeasurementsPage> self = this;
  const auto* completed = _cubit ? std::get_if<MeasurementCombinerCompleted>(&_cubit->state().progress) : nullptr;
  if (!completed) co_return;
  // Copied before the first wait: `completed` points into the cubit's state, which may be replaced
  // while the dialog is open.
  const auto files = completed->result.combined;
  const int n = int(files.size());
  const auto& t = uiTexts(this);
  const auto answer = co_await askDialog(this, "addToArchiveDialog", t.addMeasurementsTitle(n), t.addMeasurementsQuestion(n),
                                         {{"yes", t.yes()}, {"no", t.no()}});
  if (!self || answer != QString("yes") || !_archive) co_return;
  // A local owner keeps the archive alive through the copies, even if the page and its own pointer
  // go away in between.
  auto archive = _archive;
  int added = 0;
  for (const auto& file : files) {
    // Tested before each file, so if the page goes away the remaining files aren't copied. Those
    // already copied stay in the archive.
    if (!self) co_return;
    // A container written into the archive's own day folder is in the archive already.
    const auto relative = file.lexically_normal().lexically_relative(archive->directory().lexically_normal());
    if (!relative.empty() && *relative.begin() != "..") {
      ++added;
      continue;
    }
    const auto copied = co_await archive->copyFileToArchive(file);
    // A failed copy is left out of the count and doesn't stop the loop. Of 5 files with 2 already
    // inside and 1 failed copy, the message reports 4.
    if (copied.isSuccess()) ++added;
  }
  if (!self) co_return;
  // Shown before leaving, while this page can still be used to find the messenger. The texts are
  // fetched again rather than reusing the reference taken before the waits.
  if (auto* messenger = SnackBarMessenger::of(this)) messenger->showSnackBar(uiTexts(this).addedMeasurementsToArchive(added));
  leave();
}

}  // namespace quantorium
