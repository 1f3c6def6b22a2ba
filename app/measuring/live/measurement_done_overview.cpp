#include "measuring/live/measurement_done_overview.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

#include "foundation/completer.h"
#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "measuring/live/live_measurement.h"
#include "measuring/ui/measurement_identification_slots.h"
#include "measuring/ui/measuring_reset.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

QCoro::Task<DeleteOption> askDiscard(QWidget* context) {
  if (!context) co_return DeleteOption::none;
  const auto& texts = uiTexts(context);
  auto* raw = new QDialog(context);
  QPointer<QDialog> dialog = raw;
  dialog->setObjectName(kDiscardDialog);
  dialog->setWindowTitle(texts.discardMeasurementTitle());
  auto* layout = new QVBoxLayout(raw);
  layout->addWidget(new QLabel(texts.discardMeasurementBody(), raw));
  auto* buttons = new QDialogButtonBox(raw);
  auto* cancel = buttons->addButton(texts.cancel(), QDialogButtonBox::RejectRole);
  cancel->setObjectName(kDiscardCancelButton);
  auto* local = buttons->addButton(texts.deleteOnlyLocal(), QDialogButtonBox::DestructiveRole);
  local->setObjectName(kDiscardLocalButton);
  auto* both = buttons->addButton(texts.deleteBoth(), QDialogButtonBox::DestructiveRole);
  both->setObjectName(kDiscardBothButton);
  for (auto* b : {local, both}) b->setStyleSheet(QStringLiteral("color: #D32F2F"));
  constexpr int kLocal = 2;
  constexpr int kBoth = 3;
  QObject::connect(cancel, &QPushButton::clicked, raw, &QDialog::reject);
  QObject::connect(local, &QPushButton::clicked, raw, [raw] { raw->done(kLocal); });
  QObject::connect(both, &QPushButton::clicked, raw, [raw] { raw->done(kBoth); });
  layout->addWidget(buttons);
  Completer<int> answer;
  QObject::connect(raw, &QDialog::finished, raw, [answer](int result) mutable { answer.complete(result); });
  QObject::connect(raw, &QObject::destroyed, [answer]() mutable { answer.expire(); });
  raw->open();
  const auto result = co_await answer.outcome();
  if (dialog) dialog->deleteLater();
  if (!result) co_return DeleteOption::none;
  if (*result == kLocal) co_return DeleteOption::streamFiles;
  if (*result == kBoth) co_return DeleteOption::both;
  co_return DeleteOption::none;
}

QPushButton* iconTextButton(const QString& label, QStyle::StandardPixmap icon, bool error, QWidget* parent) {
  auto* button = new QPushButton(parent->style()->standardIcon(icon), label, parent);
  button->setFlat(true);
  if (error) button->setStyleSheet(QStringLiteral("color: #D32F2F"));
  return button;
}

}  // namespace

std::vector<ConnectedDevicePtr> ownConnectedDevices(const std::vector<ConnectedDevicePtr>& connected,
                                                    const DeviceToConfig& measurementDevices) {
  const auto ids = deviceIdsOf(measurementDevices);
  std::vector<ConnectedDevicePtr> own;
  for (const auto& device : connected) {
    if (std::find(ids.begin(), ids.end(), device->id()) != ids.end()) own.push_back(device);
  }
  return own;
}

QCoro::Task<> discardMeasurement(QWidget* context, LiveMeasuringViews views, DeleteOption option,
                                 std::vector<ConnectedDevicePtr> devices) {
  QPointer<QWidget> guard = context;
  const bool confirmed = co_await confirmPendingLiveMaskSaves(context, views.views);
  if (!confirmed || !guard) co_return;
  if (views.liveSerializer) co_await views.liveSerializer->discardMeasurement(option, std::move(devices));
  resetMeasurementBlocs(views.views);
}

MeasurementDoneOverview::MeasurementDoneOverview(LiveMeasuringViews views, MeasurementDoneInputs inputs, QWidget* parent)
    : QWidget(parent), _views(std::move(views)), _inputs(std::move(inputs)) {
  const auto& texts = uiTexts(this);
  if (!_inputs.identification && _views.views.measuring) {
    _inputs.identification = _views.views.measuring->state().measurementIdentification();
  }
  if (_views.liveSerializer) {
    if (!_inputs.file) zelvoLog()->warning("Serialized measurement is null");
    _views.liveSerializer->registerMeasurement(_inputs.file.value_or(std::filesystem::path()), _inputs.startingTimestamp);
  }

  auto* layout = new QVBoxLayout(this);
  layout->setAlignment(Qt::AlignCenter);
  auto* title = new QLabel(texts.measurementCompleted(), this);
  QFont large = title->font();
  large.setPointSizeF(large.pointSizeF() * 1.6);
  title->setFont(large);
  title->setAlignment(Qt::AlignCenter);
  layout->addWidget(title);

  auto* card = new QGroupBox(texts.measurementIdentification(), this);
  auto* cardLayout = new QVBoxLayout(card);
  std::string lines;
  if (_views.views.identificationSettings) {
    for (const auto& line : identificationLines(_views.views.identificationSettings->state().slots, _inputs.identification)) {
      lines += (lines.empty() ? "" : "\n") + line;
    }
  }
  _summary = new QLabel(lines.empty() ? QStringLiteral("-") : QString::fromStdString(lines), card);
  cardLayout->addWidget(_summary);
  layout->addWidget(card, 0, Qt::AlignHCenter);

  if (_inputs.continuedWithoutStart) {
    auto* text = new QLabel(texts.deviceDisconnectedDuringMeasurement(), this);
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);
  }
  _noFrames = new QLabel(texts.noUdpPackagesReceived(), this);
  _noFrames->setFont(large);
  _noFrames->setAlignment(Qt::AlignCenter);
  layout->addWidget(_noFrames);

  auto* row = new QHBoxLayout();
  row->setAlignment(Qt::AlignCenter);
  _discard = iconTextButton(texts.discard(), QStyle::SP_TrashIcon, true, this);
  _save = iconTextButton(QStringLiteral("Save from stream"), QStyle::SP_DialogSaveButton, false, this);
  _download = iconTextButton(QStringLiteral("Download from SD"), QStyle::SP_ArrowDown, false, this);
  // Downloading from the devices' SD cards is not available yet.
  _download->setEnabled(false);
  _newMeasurement = iconTextButton(texts.newMeasurement(), QStyle::SP_BrowserReload, false, this);
  _progress = new QProgressBar(this);
  _progress->setRange(0, 0);
  _progress->setMaximumWidth(240);
  for (QWidget* w : std::initializer_list<QWidget*>{_discard, _save, _download, _newMeasurement, _progress}) row->addWidget(w);
  layout->addLayout(row);
  _saved = new QLabel(this);
  _saved->setAlignment(Qt::AlignCenter);
  _saved->setObjectName(QStringLiteral("savedFile"));
  layout->addWidget(_saved);

  connect(_save, &QPushButton::clicked, this, [this] { runDetached(save()); });
  connect(_discard, &QPushButton::clicked, this, [this] { runDetached(discard()); });
  connect(_newMeasurement, &QPushButton::clicked, this, [this] { runDetached(newMeasurement()); });

  const auto state = _views.liveSerializer ? _views.liveSerializer->state() : TesmarLiveMeasurementState::initial;
  showRow(state);
  if (_views.liveSerializer) {
    _subscription = _views.liveSerializer->stream().listen([this](const TesmarLiveMeasurementState& s) { showRow(s); });
  }
}

MeasurementDoneOverview::~MeasurementDoneOverview() { _subscription.cancel(); }

void MeasurementDoneOverview::showRow(TesmarLiveMeasurementState state) {
  using S = TesmarLiveMeasurementState;
  const bool choosing = state == S::initial || state == S::error;
  const bool working = state == S::saving || state == S::deleting;
  const bool finished = state == S::saveSuccess || state == S::deleteSuccess;
  _noFrames->setVisible(_inputs.noFrames && state == S::initial);
  _discard->setVisible(choosing);
  _save->setVisible(choosing && _inputs.file.has_value());
  _download->setVisible(choosing && !_inputs.failed);
  _progress->setVisible(working);
  _newMeasurement->setVisible(finished);
  if (state == S::saveSuccess && _views.liveSerializer && _views.liveSerializer->savedFile()) {
    QString text = QString::fromStdString(_views.liveSerializer->savedFile()->string());
    if (!_inputs.silentDevices.empty()) {
      QStringList names;
      for (const auto& name : _inputs.silentDevices) names << QString::fromStdString(name);
      text += QStringLiteral("\n") + uiTexts(this).devicesSentNoFrames(names.join(QStringLiteral(", ")));
    }
    _saved->setText(text);
  } else if (state == S::error) {
    _saved->setText(uiTexts(this).error());
  } else {
    _saved->clear();
  }
}

QCoro::Task<> MeasurementDoneOverview::save() {
  if (!_views.liveSerializer) co_return;
  QPointer<MeasurementDoneOverview> self = this;
  auto serializer = _views.liveSerializer;
  auto onSaved = _views.onSaved;
  auto database = _views.views.database;
  auto identification = _inputs.identification;
  if (!identification && _views.views.measuring) identification = _views.views.measuring->state().measurementIdentification();
  co_await serializer->save();
  if (serializer->state() != TesmarLiveMeasurementState::saveSuccess || !serializer->savedFile()) co_return;
  const auto saved = *serializer->savedFile();
  if (onSaved) onSaved(saved);
  // The clinical database takes the file into the visit kept with the measurement, else its own.
  if (database) co_await database->sendFileToDatabaseIfConnected(saved, visitIdFromId4NamedVisitId(identification));
  (void)self;
}

QCoro::Task<> MeasurementDoneOverview::discard() {
  QPointer<MeasurementDoneOverview> self = this;
  const auto connected = _views.views.devices ? _views.views.devices->state().connectedDevices() : std::vector<ConnectedDevicePtr>{};
  // Only the measurement's own devices lose their SD recordings.
  auto devices = ownConnectedDevices(connected, _inputs.deviceToConfig);
  const DeleteOption option = co_await askDiscard(this);
  if (option == DeleteOption::none || !self) co_return;
  const LiveMeasuringViews views = _views;
  co_await discardMeasurement(self, views, option, std::move(devices));
}

QCoro::Task<> MeasurementDoneOverview::newMeasurement() {
  const MeasuringViews views = _views.views;
  co_await resetMeasurementBlocsContext(this, views);
}

}  // namespace quantorium
