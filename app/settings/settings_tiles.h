#pragma once
// The layouts that the settings cards share: a titled section, an action tile that stacks its
// button under its texts below 520 logical pixels and puts it at the end of the row from 520 on,
// and the settings buttons (140x40 to 250x40, the label cut to one line with an ellipsis).
//
// Thread contract: the UI thread.

#include <QFrame>
#include <QIcon>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

#include "domain/version_number.h"
#include "firmware/firmware_release.h"
#include "texts/app_localizations.h"

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace quantorium {


// A push button in the settings style: its text is elided to the width it gets.
class SettingsButton : public QPushButton {
 public:
  explicit SettingsButton(const QString& text, QWidget* parent = nullptr);

  const QString& fullText() const { return _fullText; }
  void setFullText(const QString& text);
  // As wide as the whole text needs (within the button's bounds), not as its cut form.
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void elide();

  QString _fullText;
};

// The title (large, weight 600), the elements 12 apart, and 24 below the section.
class SettingsSection : public QWidget {
 public:
  SettingsSection(const QString& title, const std::vector<QWidget*>& elements, QWidget* parent = nullptr);

  QLabel* titleLabel() const { return _title; }

 private:
  QLabel* _title;
};

class ResponsiveSettingsActionTile : public QFrame {
 public:
  static constexpr int kWideFrom = 520;

  ResponsiveSettingsActionTile(const QIcon& icon, const QString& title, const std::optional<QString>& subtitle,
                               QPushButton* action, QWidget* parent = nullptr);

  // True below 520 pixels: the button stands under the texts.
  bool isStacked() const { return _stacked; }
  QLabel* titleLabel() const { return _title; }
  QLabel* subtitleLabel() const { return _subtitle; }
  QPushButton* actionButton() const { return _action; }
  void setSubtitle(const QString& text);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void arrange(bool stacked);

  QLabel* _title;
  QLabel* _subtitle = nullptr;
  QPushButton* _action;
  QVBoxLayout* _outer;
  QHBoxLayout* _row;
  bool _stacked = true;
};

// The bar above a page that a settings tile pushed: "Back", which pops the navigator above the
// page, and the page's title.
class SettingsPageBar : public QWidget {
 public:
  SettingsPageBar(const QString& title, QWidget* page);

  QPushButton* backButton() const { return _back; }
  QLabel* titleLabel() const { return _title; }

 private:
  QPushButton* _back;
  QLabel* _title;
};

// Pushes the page onto the navigator above `from`; false (and the page deleted) without one. A page
// made with `from` as its parent finds the texts in force there; the navigator takes it over.
bool pushSettingsPage(QWidget* from, QWidget* page);

// The version of a firmware release as "major.minor.patch.hotfix"; without a release or for
// 0.0.0.0 "beta" on the beta channel, else the catalogue's "Unknown version".
QString formatFirmwareVersion(const std::optional<FirmwareUpdateBundle>& bundle, const AppLocalizations& texts,
                              bool betaChannel);

}  // namespace quantorium
