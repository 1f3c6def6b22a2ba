#include "usb_hub/load_raw_to_load_file_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "foundation/detached_task.h"
#include "widgets/file_picker.h"
#include "widgets/page_navigator.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_texts.h"
#include "widgets/widget_tree.h"

namespace quantorium {

LoadRawToLoadfilePage::LoadRawToLoadfilePage(Convert convert, QWidget* parent)
    : QWidget(parent), _convert(std::move(convert)) {
  setObjectName("loadRawToLoadfilePage");
  const auto& texts = uiTexts(parent);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 8, 16, 16);
  auto* bar = new QHBoxLayout;
  auto* back = new QPushButton(style()->standardIcon(QStyle::SP_ArrowBack), texts.back(), this);
  back->setObjectName("backButton");
  connect(back, &QPushButton::clicked, this, [this] {
    if (auto* navigator = findInTree<PageNavigator>(this)) navigator->pop();
  });
  bar->addWidget(back);
  auto* title = new QLabel(texts.convertDumpsToLoadfiles(), this);
  title->setObjectName("loadRawToLoadfileTitle");
  QFont large = title->font();
  large.setPointSizeF(large.pointSizeF() * 1.3);
  title->setFont(large);
  bar->addWidget(title, 1);
  column->addLayout(bar);
  column->addStretch(1);

  _progress = new QWidget(this);
  _progress->setObjectName("dumpConversionProgress");
  auto* rows = new QVBoxLayout(_progress);
  _counter = new QLabel(_progress);
  _counter->setObjectName("dumpConversionCounter");
  _status = new QLabel(_progress);
  _status->setObjectName("dumpConversionStatus");
  auto* spinner = new QLabel(QString::fromUtf8("\u25CC"), _progress);
  spinner->setObjectName("spinner");
  for (auto* label : {_counter, _status, spinner}) {
    label->setAlignment(Qt::AlignCenter);
    rows->addWidget(label);
  }
  column->addWidget(_progress, 0, Qt::AlignCenter);

  _select = new QPushButton(texts.selectLoadRawFilesToSync(), this);
  _select->setObjectName("selectLoadRawFilesButton");
  connect(_select, &QPushButton::clicked, this, [this] { runDetached(pickAndConvert()); });
  column->addWidget(_select, 0, Qt::AlignCenter);
  column->addStretch(1);
  setConverting(false);
}

LoadRawToLoadfilePage::~LoadRawToLoadfilePage() { *_alive = false; }

void LoadRawToLoadfilePage::setConverting(bool converting) {
  _converting = converting;
  _progress->setVisible(converting);
  _select->setEnabled(!converting && bool(_convert));
}

QCoro::Task<> LoadRawToLoadfilePage::pickAndConvert() {
  if (_converting) co_return;
  std::weak_ptr<bool> alive = _alive;
  const auto picked =
      co_await filePicker().pickFiles(QStringLiteral("loadRawToLoadSelectDump"), {.allowedExtensions = {"load_raw"}});
  if (alive.expired() || !picked || picked->isEmpty()) co_return;
  std::vector<std::filesystem::path> dumps;
  for (const auto& file : *picked) dumps.emplace_back(file.toStdString());
  _text = {};
  _counter->clear();
  _status->clear();
  setConverting(true);
  // The page may go while the conversion runs: the states then reach nothing.
  co_await _convert(std::move(dumps), [alive, this](const DumpToLoadfileProgressState& state) {
    if (!alive.expired()) follow(state);
  });
}

void LoadRawToLoadfilePage::follow(const DumpToLoadfileProgressState& state) {
  _text.follow(state);
  _counter->setText(QString::fromStdString(_text.counter()));
  _status->setText(QString::fromStdString(_text.status));
  if (state.step != DumpToLoadfileStep::allFilesDone && state.step != DumpToLoadfileStep::error) return;
  setConverting(false);
  const auto& texts = uiTexts(this);
  if (auto* messenger = SnackBarMessenger::of(this)) {
    messenger->showSnackBar(state.step == DumpToLoadfileStep::error
                                ? texts.errorWithMessage(QStringLiteral("An unexpected error occurred"))
                                : texts.dumpsConvertedToLoadfiles());
  }
}

}  // namespace quantorium
