#pragma once
// The folder structure settings: the storage root and its ten subfolders, each with a "use
// default" switch, an editable path and a folder dialog. Every change goes straight to the
// StorageConfigCubit; saving is the opener's app bar's business.

#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "foundation/stream.h"
#include "core/storage_config_cubit.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quantorium {

// Makes the app bar the opener gives the page (back and save actions).
using AppBarFactory = std::function<QWidget*(QWidget* parent)>;

// Path forms of the folder rows. Paths are compared without regard to letter case where the file
// system ignores it (Windows); separators are the platform's own.
namespace folder_paths {
std::string normalizeFsPath(const std::string& path);
std::string comparablePath(const std::string& path);
std::string canonicalPathIfExists(const std::string& path);
std::string resolvePathAgainstRoot(const std::string& path, const std::optional<std::string>& root);
// The nearest existing folder at or above the path (joined onto the root when relative), or none.
std::optional<std::string> resolveInitialDirectory(const std::string& currentPath, const std::optional<std::string>& root);
// The chosen folder relative to the root when it lies inside it; otherwise unchanged.
std::string toRelativePathIfPossible(const std::optional<std::string>& root, const std::string& chosen);
}  // namespace folder_paths

// The "Change" button: pushes a FolderStructurePage with the app bar onto the navigator provided
// above it, for the StorageConfigCubit provided above it.
class FolderStructureNavigationElevatedButton : public QWidget {
 public:
  FolderStructureNavigationElevatedButton(QString buttonStyle, AppBarFactory appBar, QWidget* parent = nullptr);
  QPushButton* button() const { return _button; }

 private:
  QPushButton* _button;
  AppBarFactory _appBar;
};

// The settings tile: folder icon, title and subtitle, and the "Change" button.
class FolderStructureListTile : public QWidget {
 public:
  FolderStructureListTile(QString buttonStyle, AppBarFactory appBar, QWidget* parent = nullptr);
};

class FolderStructurePage : public QWidget {
 public:
  FolderStructurePage(StorageConfigCubit& cubit, AppBarFactory appBar = {}, QWidget* parent = nullptr);

 private:
  struct Row {
    QLabel* title;
    QCheckBox* useDefault;
    QLineEdit* path;
    QPushButton* select;
  };
  Row makeRow(const QString& title, const QString& name, QWidget* parent);
  void render(const StorageConfigState& state);
  void onState(const StorageConfigState& state);
  QString rootShownPath(const StorageConfigState& state) const;
  void pickFolder(std::string currentPath, std::optional<std::string> root, std::function<void(std::string)> chosen);

  StorageConfigCubit& _cubit;
  Subscription _subscription;
  Row _root;
  std::array<Row, 10> _subfolders;
  QLineEdit* _typingIn = nullptr;  // the field whose keystroke caused the state being shown
};

}  // namespace quantorium
