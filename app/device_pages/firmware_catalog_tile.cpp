#include "device_pages/firmware_catalog_tile.h"

#include <QCheckBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "foundation/detached_task.h"
#include "texts/app_localizations.h"
#include "widgets/ui_texts.h"

namespace quantorium {

QString catalogVersionText(const AppLocalizations& texts, const std::optional<FirmwareUpdateBundle>& bundle, bool beta) {
  const auto version = bundle ? QString::fromStdString(bundle->version().toString()) : QString();
  if (!bundle || version == "0.0.0.0") return beta ? QStringLiteral("beta") : texts.unknownVersion();
  return version;
}

QString refreshedText(const AppLocalizations& texts, const std::optional<SystemTime>& refreshed, const QLocale& locale) {
  if (!refreshed) return {};
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(refreshed->time_since_epoch()).count();
  const auto when = QDateTime::fromMSecsSinceEpoch(millis).toLocalTime();
  // The short date with the full year, then the hour and minute.
  auto datePattern = locale.dateFormat(QLocale::ShortFormat);
  if (!datePattern.contains("yyyy")) datePattern.replace("yy", "yyyy");
  const auto text = locale.toString(when.date(), datePattern) + " " + locale.toString(when.time(), locale.timeFormat(QLocale::ShortFormat));
  return texts.refreshedAt(text);
}

FirmwareCatalogTile::FirmwareCatalogTile(std::shared_ptr<FirmwareUpdateCubit> firmware, FirmwareSignIn signIn,
                                         QWidget* parent)
    : QFrame(parent), _firmware(std::move(firmware)), _signIn(std::move(signIn)) {
  setObjectName("firmwareCatalogTile");
  setFrameShape(QFrame::StyledPanel);
  setCursor(Qt::PointingHandCursor);
  const auto& texts = uiTexts(parent ? parent : this);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 10, 16, 10);
  _iconLabel = new QLabel(this);
  row->addWidget(_iconLabel);
  auto* column = new QVBoxLayout;
  auto* title = new QLabel(texts.firmwareCatalog(), this);
  QFont medium = title->font();
  medium.setPointSizeF(medium.pointSizeF() * 1.1);
  title->setFont(medium);
  column->addWidget(title);
  _status = new QLabel(this);
  _status->setObjectName("firmwareCatalogStatus");
  _status->setWordWrap(true);
  column->addWidget(_status);
  column->addSpacing(8);
  auto* betaRow = new QHBoxLayout;
  betaRow->addWidget(new QLabel(texts.useBetaFirmware(), this));
  betaRow->addSpacing(8);
  _beta = new QCheckBox(this);
  _beta->setObjectName("useBetaFirmware");
  connect(_beta, &QCheckBox::toggled, this, [this](bool on) {
    _useBeta = on;
    refresh();
  });
  betaRow->addWidget(_beta);
  betaRow->addStretch(1);
  column->addLayout(betaRow);
  row->addLayout(column, 1);

  _refresh = new QPushButton(texts.refresh(), this);
  _refresh->setObjectName("firmwareCatalogRefresh");
  connect(_refresh, &QPushButton::clicked, this, [this] { runDetached(_firmware->getAvailableFirmwareVersions()); });
  _progress = new QProgressBar(this);
  _progress->setObjectName("firmwareCatalogProgress");
  _progress->setRange(0, 0);
  _progress->setTextVisible(false);
  _progress->setFixedSize(24, 24);
  _download = new QPushButton(style()->standardIcon(QStyle::SP_ArrowDown), texts.download(), this);
  _download->setObjectName("firmwareCatalogDownload");
  connect(_download, &QPushButton::clicked, this, [this] {
    if (_candidate) runDetached(_firmware->downloadFiles(*_candidate));
  });
  _delete = new QPushButton(style()->standardIcon(QStyle::SP_TrashIcon), texts.deleteFile(), this);
  _delete->setObjectName("firmwareCatalogDelete");
  connect(_delete, &QPushButton::clicked, this, [this] { runDetached(_firmware->deleteDownloadedFiles()); });
  for (QWidget* control : {static_cast<QWidget*>(_refresh), static_cast<QWidget*>(_progress), static_cast<QWidget*>(_download),
                           static_cast<QWidget*>(_delete)}) {
    control->setFixedHeight(40);
    row->addWidget(control);
  }
  _progress->setFixedHeight(24);
  _states = _firmware->stream().listen([this](const FirmwareUpdateState&) { refresh(); });
  if (_signIn.changes) _signIns = _signIn.changes([this] { refresh(); });
  refresh();
}

FirmwareCatalogTile::~FirmwareCatalogTile() {
  _states.cancel();
  _signIns.cancel();
}

QString FirmwareCatalogTile::statusText() const { return _status->text(); }

void FirmwareCatalogTile::mousePressEvent(QMouseEvent* event) {
  QFrame::mousePressEvent(event);
  runDetached(_firmware->getAvailableFirmwareVersions());
}

void FirmwareCatalogTile::refresh() {
  const auto& texts = uiTexts(this);
  const auto& state = _firmware->state();
  const bool signedIn = _signIn.isSignedIn && _signIn.isSignedIn();
  _beta->setChecked(_useBeta);
  _beta->setEnabled(signedIn);
  _refresh->setEnabled(signedIn);
  _candidate.reset();
  QString status;
  if (!signedIn) {
    status = texts.loginToAccessCatalog();
    _trailing = Trailing::refresh;
    _icon = Icon::locked;
  } else {
    status = texts.tapToRefresh();
    _trailing = Trailing::refresh;
    _icon = Icon::cloudSync;
    if (state.step == FirmwareUpdateSteps::checkingForUpdates) {
      status = texts.refreshingCatalog();
      _trailing = Trailing::progress;
    }
    if (state.error) {
      _icon = Icon::error;
      switch (*state.error) {
        case FirmwareUpdateFailure::fileDownloadFailed:
        case FirmwareUpdateFailure::fileNotFound: status = texts.failedDownloadFirmware(); break;
        case FirmwareUpdateFailure::noInternetConnection: status = texts.failedRefreshNoInternet(); break;
        case FirmwareUpdateFailure::noPermission: status = texts.firmwareNoPermission(); break;
        default: status = texts.errorRefreshingCatalog(); break;
      }
    }
    const auto refreshed = refreshedText(texts, state.refreshedTimestamp, locale());
    if (state.step == FirmwareUpdateSteps::checkedForUpdates) {
      _candidate = _useBeta ? _firmware->newestBetaAvailableBundle() : _firmware->newestStableAvailableBundle();
      const bool complete = _candidate && state.downloadedBundle && state.downloadedBundle->matchesRelease(*_candidate) &&
                            state.downloadedBundle->hasCompleteDownload();
      if (!_candidate) {
        status = _useBeta ? texts.noBetaUpdates() : texts.noUpdates();
      } else if (!complete) {
        const auto version = catalogVersionText(texts, _candidate, _useBeta);
        status = _useBeta ? texts.availableBetaFirmwareUpdate(version, refreshed)
                          : texts.availableFirmwareUpdate(version, refreshed);
        _trailing = Trailing::download;
        _icon = Icon::cloudDone;
      } else {
        status = texts.firmwareAlreadyDownloaded(catalogVersionText(texts, state.downloadedBundle, _useBeta), refreshed);
        _trailing = Trailing::remove;
      }
    }
    if (state.step == FirmwareUpdateSteps::downloading) {
      status = texts.downloadingFirmware();
      _trailing = Trailing::progress;
      _icon = Icon::cloudDownload;
    }
    if (state.step == FirmwareUpdateSteps::downloaded) {
      status = texts.firmwareDownloaded(catalogVersionText(texts, state.downloadedBundle, _useBeta), refreshed);
      _trailing = Trailing::remove;
      _icon = Icon::downloaded;
    }
  }
  _status->setText(status);
  _refresh->setVisible(_trailing == Trailing::refresh);
  _progress->setVisible(_trailing == Trailing::progress);
  _download->setVisible(_trailing == Trailing::download);
  _delete->setVisible(_trailing == Trailing::remove);
  QStyle::StandardPixmap pixmap = QStyle::SP_BrowserReload;
  switch (_icon) {
    case Icon::locked: pixmap = QStyle::SP_MessageBoxWarning; break;
    case Icon::cloudSync: pixmap = QStyle::SP_BrowserReload; break;
    case Icon::error: pixmap = QStyle::SP_MessageBoxCritical; break;
    case Icon::cloudDone: pixmap = QStyle::SP_DialogApplyButton; break;
    case Icon::cloudDownload: pixmap = QStyle::SP_ArrowDown; break;
    case Icon::downloaded: pixmap = QStyle::SP_DialogYesButton; break;
  }
  _iconLabel->setPixmap(style()->standardIcon(pixmap).pixmap(24, 24));
}

}  // namespace quantorium
