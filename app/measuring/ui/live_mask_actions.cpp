#include "measuring/ui/live_mask_actions.h"

#include <QCoro/QCoroSignal>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/detached_task.h"
#include "mask_editor/mask_file_saving.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

QPushButton* addButton(QDialogButtonBox* box, const QString& text, const char* name, QDialogButtonBox::ButtonRole role) {
  auto* button = box->addButton(text, role);
  button->setObjectName(name);
  return button;
}

// The measuring state's measurement id: the running measurement's or the stopped one's.
std::optional<std::string> currentMeasurementId(const TesmarMeasuringState& state) {
  if (const auto* measuring = state.measuring()) return measuring->measurementId;
  if (const auto* done = state.as<TesmarMeasuringStateDone>()) return done->measurementId;
  return std::nullopt;
}

QCoro::Task<> showModal(QPointer<QDialog> page) {
  page->setWindowModality(Qt::WindowModal);
  page->open();
  co_await qCoro(page.data(), &QDialog::finished);
  if (page) page->deleteLater();
}

}  // namespace

MeasurementConfigurations measurementConfigurationsOf(const TesmarMeasuringStateMeasuring& measuring) {
  MeasurementConfigurations configurations;
  for (const auto& [device, info] : measuring.deviceToMeasuringInfo) configurations.emplace_back(device->id(), info.configuration);
  return configurations;
}

bool isLiveMeasurement(const TesmarMeasuringState& state) {
  const auto* measuring = state.measuring();
  return measuring && !measuring->deviceToMeasuringInfo.empty();
}

bool applyLiveMask(const MeasuringViews& views, std::shared_ptr<const TesmarMask> mask,
                   std::optional<std::filesystem::path> file, std::optional<std::string> measurementId) {
  const auto& state = views.measuring->state();
  std::optional<std::string> id = measurementId;
  if (!id && state.measuring()) id = state.measuring()->measurementId;
  if (!id) return false;
  if (mask && state.measuring()) {
    mask = maskForMeasurement(mask, measurementConfigurationsOf(*state.measuring()));
    if (!mask) return false;
  }
  if (views.mask->isClosed()) return false;
  if (currentMeasurementId(views.measuring->state()) != id) return false;
  views.mask->captureMeasurementBaseline(*id);
  if (!mask) {
    views.mask->clear(*id);
    return true;
  }
  const auto path = views.storage ? draftMaskFile(*views.storage, *mask, file) : file.value_or(std::filesystem::path());
  views.mask->setMask(mask, path, *id);
  return true;
}

LiveMaskLibraryPage::LiveMaskLibraryPage(MeasuringViews views, std::optional<MeasurementConfigurations> configurations,
                                         Actions actions, QWidget* parent)
    : QDialog(parent), _views(std::move(views)), _configurations(std::move(configurations)), _actions(std::move(actions)) {
  setObjectName("liveMaskLibraryPage");
  const auto& texts = uiTexts(this);
  setWindowTitle(texts.mask());
  auto* layout = new QVBoxLayout(this);
  _list = new QListWidget;
  _list->setObjectName("maskList");
  for (const auto& stored : _views.maskLibrary->masks()) {
    _list->addItem(QString::fromStdString(stored->file.stem().string()));
  }
  layout->addWidget(_list);
  _message = new QLabel;
  _message->setObjectName("message");
  _message->setWordWrap(true);
  layout->addWidget(_message);
  auto* buttons = new QDialogButtonBox;
  auto* create = addButton(buttons, texts.createNewMask(), "createNewMask", QDialogButtonBox::ActionRole);
  auto* reset = addButton(buttons, texts.reset(), "reset", QDialogButtonBox::ResetRole);
  if (_actions.edit) {
    auto* edit = addButton(buttons, texts.mask(), "edit", QDialogButtonBox::ActionRole);
    connect(edit, &QPushButton::clicked, this, [this] { runDetached(_actions.edit()); });
  }
  auto* done = addButton(buttons, texts.continueText(), "continue", QDialogButtonBox::AcceptRole);
  connect(create, &QPushButton::clicked, this, [this] { runDetached(_actions.createNew()); });
  connect(reset, &QPushButton::clicked, this, [this] { _actions.reset(); });
  connect(done, &QPushButton::clicked, this, &QDialog::accept);
  connect(_list, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) { choose(_list->row(item)); });
  layout->addWidget(buttons);
}

QPushButton* LiveMaskLibraryPage::button(const char* name) const { return findChild<QPushButton*>(name); }
QString LiveMaskLibraryPage::message() const { return _message->text(); }

void LiveMaskLibraryPage::choose(int row) {
  const auto& masks = _views.maskLibrary->masks();
  if (row < 0 || row >= static_cast<int>(masks.size())) return;
  const auto& stored = masks[static_cast<std::size_t>(row)];
  const auto& texts = uiTexts(this);
  const auto& active = _views.mask->state().stored();
  const bool isActive = active && active->file == stored->file;
  std::shared_ptr<const TesmarMask> mask = stored->mask;
  if (!isActive && _configurations) {
    mask = maskForMeasurement(mask, *_configurations);
    if (!mask) {
      _message->setText(texts.maskNotCompatibleWithMeasurement());
      return;
    }
  }
  if (_actions.choose) {
    if (!_actions.choose(isActive ? nullptr : mask, stored->file)) _message->setText(texts.error());
    return;
  }
  if (isActive) {
    _views.mask->clear();
  } else {
    _views.mask->setMask(mask, stored->file);
  }
}

LiveMaskEditorPage::LiveMaskEditorPage(std::shared_ptr<const TesmarMask> initialMask,
                                       std::optional<std::filesystem::path> initialFile,
                                       MeasurementConfigurations configurations, std::string measurementId,
                                       bool createNew, Actions actions, QWidget* parent)
    : QDialog(parent),
      _mask(std::move(initialMask)),
      _file(std::move(initialFile)),
      _configurations(std::move(configurations)),
      _measurementId(std::move(measurementId)),
      _createNew(createNew),
      _actions(std::move(actions)) {
  setObjectName("liveMaskEditorPage");
  const auto& texts = uiTexts(this);
  setWindowTitle(createNew ? texts.createNewMask() : texts.mask());
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(_file ? QString::fromStdString(_file->stem().string()) : texts.createNewMask()));
  _message = new QLabel;
  _message->setObjectName("message");
  _message->setWordWrap(true);
  layout->addWidget(_message);
  auto* buttons = new QDialogButtonBox;
  auto* save = addButton(buttons, texts.save(), "save", QDialogButtonBox::AcceptRole);
  save->setEnabled(_mask != nullptr);
  if (_actions.clear) {
    auto* reset = addButton(buttons, texts.reset(), "reset", QDialogButtonBox::ResetRole);
    connect(reset, &QPushButton::clicked, this, [this] {
      if (_actions.clear()) {
        accept();
      } else {
        _message->setText(uiTexts(this).error());
      }
    });
  }
  auto* cancel = addButton(buttons, texts.cancel(), "cancel", QDialogButtonBox::RejectRole);
  connect(save, &QPushButton::clicked, this, [this] { this->save(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  layout->addWidget(buttons);
}

QPushButton* LiveMaskEditorPage::button(const char* name) const { return findChild<QPushButton*>(name); }
QString LiveMaskEditorPage::message() const { return _message->text(); }

void LiveMaskEditorPage::save() {
  const auto& texts = uiTexts(this);
  const auto mapped = maskForMeasurement(_mask, _configurations);
  if (!mapped) {
    _message->setText(texts.maskNotCompatibleWithMeasurement());
    return;
  }
  bool applied = false;
  try {
    applied = _actions.apply && _actions.apply(mapped, _file);
  } catch (const std::exception&) {
    zelvoLog()->error("Failed to attach mask to measurement");
  }
  if (applied) {
    accept();
  } else {
    _message->setText(texts.error());
  }
}

QCoro::Task<> openLiveMaskEditor(QWidget* context, MeasuringViews views, LiveMaskEditorOptions options) {
  const auto& state = views.measuring->state();
  if (!isLiveMeasurement(state)) co_return;
  const std::string measurementId = state.measuring()->measurementId;
  const auto configurations = measurementConfigurationsOf(*state.measuring());
  const auto active = views.mask->state().stored();
  std::shared_ptr<const TesmarMask> mask;
  std::optional<std::filesystem::path> file;
  if (!options.createNew) {
    mask = options.initialMask ? options.initialMask : (active ? active->mask : nullptr);
    file = options.initialMaskFile ? options.initialMaskFile
                                   : (active ? std::optional(active->file) : std::nullopt);
  }
  LiveMaskEditorPage::Actions actions{
      [views, measurementId](std::shared_ptr<const TesmarMask> m, std::optional<std::filesystem::path> f) {
        return applyLiveMask(views, std::move(m), std::move(f), measurementId);
      },
      [views, measurementId] { return applyLiveMask(views, nullptr, std::nullopt, measurementId); }};
  QPointer<QDialog> page = new LiveMaskEditorPage(mask, file, configurations, measurementId, options.createNew,
                                                  std::move(actions), context ? context->window() : nullptr);
  co_await showModal(page);
}

QCoro::Task<> openLiveMaskSelection(QWidget* context, MeasuringViews views) {
  QPointer<QWidget> origin = context;
  const bool live = isLiveMeasurement(views.measuring->state());
  std::optional<MeasurementConfigurations> configurations;
  if (live) configurations = measurementConfigurationsOf(*views.measuring->state().measuring());
  co_await views.maskLibrary->initialize();
  if (!origin) co_return;

  LiveMaskLibraryPage::Actions actions;
  if (live) {
    // Not coroutines themselves: each hands its copies to a coroutine function, whose frame keeps them.
    actions.createNew = [origin, views] { return openLiveMaskEditor(origin, views, {.createNew = true}); };
    actions.reset = [origin, views] {
      if (!applyLiveMask(views, nullptr, std::nullopt) && origin) {
        if (auto* messenger = SnackBarMessenger::of(origin)) messenger->showSnackBar(uiTexts(origin).error());
      }
    };
    actions.edit = [origin, views] {
      const auto active = views.mask->state().stored();
      return openLiveMaskEditor(origin, views,
                                {.initialMask = active ? active->mask : nullptr,
                                 .initialMaskFile = active ? std::optional(active->file) : std::nullopt});
    };
    actions.choose = [views](std::shared_ptr<const TesmarMask> mask, std::optional<std::filesystem::path> file) {
      return applyLiveMask(views, std::move(mask), std::move(file));
    };
  } else {
    actions.createNew = [origin] {
      return showModal(new LiveMaskEditorPage(nullptr, std::nullopt, {}, "", false, {}, origin ? origin->window() : nullptr));
    };
    actions.reset = [views] { views.mask->clear(); };
  }
  QPointer<QDialog> page = new LiveMaskLibraryPage(views, configurations, std::move(actions), origin->window());
  co_await showModal(page);
}

}  // namespace quantorium
