#pragma once
// Small pieces the device pages share: the bar with the way back and the title, the settings card
// with a control on its right, and questions asked in a dialog.
//
// Thread contract: the UI thread.

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

class QLabel;
class QVBoxLayout;
class QWidget;

namespace quantorium {

class AppLocalizations;

// A bar with "Back" (which calls `back`) and the title; the title label is returned through `title`.
QWidget* backBar(const AppLocalizations& texts, const QString& titleText, std::function<void()> back, QWidget* parent,
                 QLabel** title = nullptr);

// A card: an icon, a title over an optional subtitle, and `control` on the right, 200 wide.
QWidget* settingsCard(const QString& objectName, const QIcon& icon, const QString& title, const QString& subtitle,
                      QWidget* control, QWidget* parent, QLabel** titleLabel = nullptr);

// A modal dialog with the text and two buttons; true only when the accepting one was pressed while
// the dialog's parent still lives.
QCoro::Task<bool> askInDialog(QWidget* parent, const QString& objectName, const QString& title, const QString& text,
                              const QString& acceptText, const QString& rejectText, bool acceptInErrorColour = false);
// A modal dialog with the text and one button; true when that button closed it.
QCoro::Task<bool> tellInDialog(QWidget* parent, const QString& objectName, const QString& title, const QString& text,
                           const QString& buttonText);

// The message in the nearest snack bar, else the log.
void showBriefly(QWidget* place, const QString& message);

}  // namespace quantorium
