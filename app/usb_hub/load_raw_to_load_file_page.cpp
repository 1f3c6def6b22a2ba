/*
 * Lets the user pick memory dumps and shows their conversion until it ends. A click starts
 * pickAndConvert, which passes the picked paths to the given convert function and listens to the
 * stream it returns; render draws each state through the presenter, and finish makes the page
 * ready for another run. _converting admits one conversion at a time. The picker's wait can
 * outlast the page, so a weak pointer to _alive is checked before members are used again.
 */
#include "usb_hub/load_raw_to_load_file_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "texts/localizations.h"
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
  // The navigator is looked up at the click, not at construction, so the page may be placed under
  // it later.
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
  _view = new QWidget(this);
  _view->setObjectName("loadRawToLoadfileProgress");
  auto* viewColumn = new QVBoxLayout(_view);
  _counter = new QLabel(_view);
  _counter->setObjectName("loadRawToLoadfileCounter");
  _counter->setAlignment(Qt::AlignCenter);
  viewColumn->addWidget(_counter);
  _status = new QLabel(_view);
  _status->setObjectName("loadRawToLoadfileStatus");
  _status->setAlignment(Qt::AlignCenter);
  _status->setWordWrap(true);
  viewColumn->addWidget(_status);
  _spinner = new QProgressBar(_view);
  // An equal minimum and maximum of 0 makes Qt show a busy indicator instead of a percentage, as
  // no total amount of work is given here.
  _spinner->setRange(0, 0);
  _spinner->setTextVisible(false);
  _spinner->setFixedWidth(240);
  viewColumn->addWidget(_spinner, 0, Qt::AlignHCenter);
  _view->setMinimumWidth(420);
  _view->hide();
  column->addWidget(_view, 0, Qt::AlignHCenter);
  _select = new QPushButton(style()->standardIcon(QStyle::SP_DialogOpenButton), texts.selectLoadRawFilesToSync(), this);
  _select->setObjectName("loadRawToLoadfileSelect");
  // The click handler cannot wait for the coroutine, so it runs detached and may resume after the
  // page is gone.
  connect(_select, &QPushButton::clicked, this, [this] { runDetached(pickAndConvert()); });
  column->addWidget(_select, 0, Qt::AlignHCenter);
  column->addStretch(2);
}

LoadRawToLoadfilePage::~LoadRawToLoadfilePage() {
  *_alive = false;
  // The listener captures this, so the subscription has to end with the page.
  _progress.cancel();
}

// The button stays enabled while the picker is open, so a second click can open a second picker.
// _converting is therefore tested again after the wait, and the first selection to arrive wins.
QCoro::Task<> LoadRawToLoadfilePage::pickAndConvert() {
  if (_converting) co_return;
  std::weak_ptr<bool> alive = _alive;
  const auto picked = co_await filePickerOf(this).pickFiles(QStringLiteral("loadRawToLoadSelectDump"),
                                                      {.allowedExtensions = {QStringLiteral("load_raw")}});
  // The order matters: expired() comes first, so that _converting is not read from a destroyed
  // page. No selection or an empty one ends quietly.
  if (alive.expired() || !picked || picked->isEmpty() || _converting) co_return;
  std::vector<std::filesystem::path> paths;
  for (const auto& file : *picked) paths.emplace_back(file.toStdString());
  try {
    auto stream = _convert(std::move(paths));
    // Set only once _convert has returned, so a throw from it never marks the page as busy.
    _converting = true;
    _select->setEnabled(false);
    _counter->clear();
    _status->clear();
    _view->show();
    _progress = stream.listen([this](const DumpToLoadfileProgressState& state) { render(state); });
  } catch (const std::exception& error) {
    // listen can throw after the flag and the button were changed, so both are put back here.
    _converting = false;
    _select->setEnabled(true);
    showMessage(uiTexts(this).errorWithMessage(QString::fromUtf8(error.what())));
  }
}

void LoadRawToLoadfilePage::render(const DumpToLoadfileProgressState& state) {
  // The same presenter serves each state, as it carries the counter and status from one to the
  // next.
  const auto view = _presenter.next(state, uiTexts(this));
  _counter->setText(view.counter);
  _status->setText(view.status);
  if (!view.ending) return;
  // After the current frame: the last state is drawn before the page becomes idle.
  std::weak_ptr<bool> alive = _alive;
  // The error is copied because view is gone when the timer fires. Going through the event loop
  // also keeps finish from cancelling the subscription inside the listener's own call.
  QTimer::singleShot(0, this, [this, alive, error = view.ending->error] {
    if (!alive.expired()) finish(error);
  });
}

// Cancelling comes first, so that no further state is drawn into the view being hidden. An error
// arrives already worded for the user; without one the success text is shown.
void LoadRawToLoadfilePage::finish(std::optional<QString> error) {
  _progress.cancel();
  _converting = false;
  _view->setMinimumWidth(420);
  _view->hide();
  _select->setEnabled(true);
  showMessage(error ? *error : uiTexts(this).dumpsConvertedToLoadfiles());
}

// Without a messenger around the page the text goes to the log, so the outcome is not lost.
void LoadRawToLoadfilePage::showMessage(const QString& text) {
  if (auto* messenger = SnackBarMessenger::of(this)) {
    messenger->showSnackBar(text);
  } else {
    zelvoLog()->info(text.toStdString());
  }
}

}  // namespace quantorium
