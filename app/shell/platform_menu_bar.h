#pragma once
// The application menu of the desktop home: one menu named after the application with one item
// that shows the version and build number ("Version" until they are known). The element is the
// platform menu delegate of the widgets below it: menus set on it show as an in-window menu above
// the main page from the next frame on, and clearing them gives the page the whole height again.
//
// Thread contract: the UI thread.

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QMenu;
class QMenuBar;
class QAction;

namespace quantorium {

struct PackageInfo {
  std::string version;
  std::string buildNumber;
};

// Where the menus of the toolkit go: to the operating system, or to an element in the window.
class PlatformMenuDelegate {
 public:
  virtual ~PlatformMenuDelegate() = default;
  virtual void setMenus() = 0;
  virtual void clearMenus() = 0;
};

// The delegate of the widgets above `place`; the default one (null) leaves the menus to the
// operating system.
PlatformMenuDelegate* platformMenuDelegate(const QObject* place);

// No build counter is kept apart from the version here.
inline constexpr const char* kBuildNumber = "1";

// The package information of this build: the application's version, none before it is set.
QCoro::Task<std::optional<PackageInfo>> readPackageInfo();

class ZelvoPlatformMenuBar final : public QWidget, public PlatformMenuDelegate {
 public:
  using PackageInfoReader = std::function<QCoro::Task<std::optional<PackageInfo>>()>;

  using ChildBuilder = std::function<QWidget*(QWidget* parent)>;

  // The child (the main page) is built below the element, so it finds what the tree above offers,
  // and fills the height below the menu.
  explicit ZelvoPlatformMenuBar(const ChildBuilder& child, QWidget* parent = nullptr,
                                PackageInfoReader reader = readPackageInfo);
  ~ZelvoPlatformMenuBar() override;

  void setMenus() override;
  void clearMenus() override;

  QWidget* child() const { return _child; }
  // The in-window menu; null while none shows.
  QMenuBar* inWindowMenu() const { return _menu; }
  QString menuTitle() const;
  QString versionItemText() const;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  QCoro::Task<> readInfo(PackageInfoReader reader);
  void relabel();

  QWidget* _child;
  QMenuBar* _menu = nullptr;
  std::optional<PackageInfo> _info;
};

}  // namespace quantorium
