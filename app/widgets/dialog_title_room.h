#pragma once
// Keeps every dialog at least as wide as its title needs in a window manager's title bar, so a
// short dialog with a long title ("Recommended action" over two buttons) shows its title whole
// instead of cut in the middle. Install it on the application; it lives as long as its parent.
//
//   qApp->installEventFilter(new DialogTitleRoom(mainPage));
//
// Thread contract: the UI thread.

#include <QObject>

class QDialog;

namespace quantorium {

class DialogTitleRoom final : public QObject {
 public:
  // Room a title bar takes besides the title: the window's icon and its buttons.
  static constexpr int kTitleBarExtra = 150;

  explicit DialogTitleRoom(QObject* parent = nullptr) : QObject(parent) {}

  // The least width the dialog's title needs, in logical pixels.
  static int widthForTitle(const QDialog& dialog);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace quantorium
