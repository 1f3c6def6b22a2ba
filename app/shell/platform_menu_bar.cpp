/*
 * Puts an in-window menu bar above a child page and keeps its two texts current. The constructor
 * starts two independent jobs, reading the package information and building the menu on a later
 * event loop pass, and either may finish first. Both end in relabel, which fills in whatever is
 * known by then; a language change calls it too. Menus set or cleared later go through the same
 * kind of queued call, so they take effect in call order.
 */
#include "shell/platform_menu_bar.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "foundation/detached_task.h"
#include "widgets/ui_texts.h"
#include "widgets/widget_tree.h"

namespace quantorium {

PlatformMenuDelegate* platformMenuDelegate(const QObject* place) { return findInTree<PlatformMenuDelegate>(place); }

QCoro::Task<std::optional<PackageInfo>> readPackageInfo() {
  // The program sets its version on the application at start.
  const auto version = QCoreApplication::applicationVersion().toStdString();
  // Without a version the result is empty, and the menu item keeps its text without numbers.
  if (version.empty()) co_return std::nullopt;
  co_return PackageInfo{version, kBuildNumber};
}

ZelvoPlatformMenuBar::ZelvoPlatformMenuBar(const ChildBuilder& child, QWidget* parent, PackageInfoReader reader)
    : QWidget(parent), _child(nullptr) {
  setObjectName("zelvoPlatformMenuBar");
  provideInTree<PlatformMenuDelegate>(this, this);  // before the child, which may look for it
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  _child = child(this);
  column->addWidget(_child, 1);
  runDetached(readInfo(std::move(reader)));
  // The menu bar hands its menus over as soon as it is built.
  setMenus();
}

// The provision ends with the element: the toolkit's default takes over again.
ZelvoPlatformMenuBar::~ZelvoPlatformMenuBar() = default;

QCoro::Task<> ZelvoPlatformMenuBar::readInfo(PackageInfoReader reader) {
  // The widget may be deleted while the reader is awaited; the guarded pointer is then null and no
  // member is touched.
  QPointer<ZelvoPlatformMenuBar> self(this);
  std::optional<PackageInfo> info;
  try {
    info = co_await reader();
  } catch (const std::exception&) {
    info.reset();
  }
  if (!self) co_return;
  _info = std::move(info);
  relabel();
}

void ZelvoPlatformMenuBar::setMenus() {
  QTimer::singleShot(0, this, [this] {
    delete _menu;
    _menu = new QMenuBar(this);
    _menu->setObjectName("inWindowMenu");
    _menu->setNativeMenuBar(false);
    auto* menu = _menu->addMenu(QString());
    menu->setObjectName("applicationMenu");
    auto* item = menu->addAction(QString());
    item->setObjectName("versionItem");
    // Position 0 puts the bar above the child, which the constructor added first.
    static_cast<QVBoxLayout*>(layout())->insertWidget(0, _menu);
    relabel();
  });
}

void ZelvoPlatformMenuBar::clearMenus() {
  QTimer::singleShot(0, this, [this] {
    delete _menu;
    _menu = nullptr;
  });
}

QString ZelvoPlatformMenuBar::menuTitle() const { return uiTexts(this).appTitle(); }

QString ZelvoPlatformMenuBar::versionItemText() const {
  const auto& texts = uiTexts(this);
  return _info ? texts.versionBuild(QString::fromStdString(_info->version), QString::fromStdString(_info->buildNumber))
               : texts.version();
}

void ZelvoPlatformMenuBar::relabel() {
  // The information can arrive before the menu exists; it stays in _info, and setMenus labels the
  // new menu from it.
  if (!_menu) return;
  auto* menu = _menu->findChild<QMenu*>("applicationMenu");
  menu->setTitle(menuTitle());
  menu->actions().front()->setText(versionItemText());
}

void ZelvoPlatformMenuBar::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) relabel();
  QWidget::changeEvent(event);
}

}  // namespace quantorium
