#pragma once
// A warning icon beside a message, laid out by the width it gets: from 520 px a row (icon 60, gap
// 30, content 400 wide), narrower a column (icon 44, gap 12, content up to 400 wide).
//
// Thread contract: the UI thread.

#include <QWidget>

class QBoxLayout;
class QLabel;

namespace quantorium {

enum class WarningLevel { warning, error };

class WarningOnPage : public QWidget {
 public:
  static constexpr int kRowLayoutMinWidth = 520;
  static constexpr int kContentWidth = 400;

  WarningOnPage(WarningLevel level, QWidget* content, QWidget* parent = nullptr);

  bool isRowLayout() const { return _row; }
  int iconSize() const { return _row ? 60 : 44; }
  int contentWidth() const;
  QWidget* content() const { return _content; }
  QColor iconColour() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void arrange(int width);

  WarningLevel _level;
  QWidget* _content;
  QLabel* _icon;
  QBoxLayout* _layout;
  bool _row = true;
};

// A pixmap of the warning sign in that colour.
QPixmap warningIcon(const QColor& colour, int size);

}  // namespace quantorium
