#pragma once
// What a person sees cut on a page: the visible buttons, tabs, table headers and labels whose text
// is wider than their widget, widgets that lie partly or wholly outside what their parents show,
// characters drawn as a missing-glyph box, and a hand-placed widget lying over a control's text;
// and the controls a person cannot reach (beyond an edge that does not scroll, or under another
// widget). Each offender names its widget by object name, class and text.

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollBar>
#include <QSpinBox>
#include <QAbstractSlider>
#include <QDialog>
#include <QFocusFrame>
#include <QGlyphRun>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QRubberBand>
#include <QSizeGrip>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolButton>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shell_interface/zelvo_app_bar.h"
#include "widgets/sideways_strip.h"

namespace quantorium::testing::e2e {

struct LayoutOffender {
  std::string objectName;
  std::string className;
  std::string text;
  std::string problem;

  bool operator<(const LayoutOffender& other) const {
    return std::tie(problem, className, objectName, text) < std::tie(other.problem, other.className, other.objectName, other.text);
  }
};

namespace layout_check {

inline QString plainText(const QString& text, Qt::TextFormat format) {
  if (format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text))) {
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
  }
  return text;
}

// A button's words as drawn: the mnemonic markers left out.
inline QString shownButtonText(const QString& text) {
  QString out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

inline int widestLine(const QFontMetrics& metrics, const QString& text) {
  int widest = 0;
  for (const auto& line : text.split('\n')) widest = std::max(widest, metrics.horizontalAdvance(line));
  return widest;
}

// The characters the font (with its fallbacks) has no glyph for.
inline QString missingGlyphs(const QString& text, const QFont& font) {
  QString missing;
  for (const auto& line : text.split('\n')) {
    if (line.trimmed().isEmpty()) continue;
    QTextLayout layout(line, font);
    layout.beginLayout();
    layout.createLine().setLineWidth(1e6);
    layout.endLayout();
    for (const auto& run : layout.glyphRuns()) {
      if (!run.glyphIndexes().contains(0u)) continue;
      // Name the characters of the run by looking each up alone.
      for (const auto& character : line) {
        QTextLayout one(QString(character), font);
        one.beginLayout();
        one.createLine().setLineWidth(1e6);
        one.endLayout();
        for (const auto& r : one.glyphRuns()) {
          if (r.glyphIndexes().contains(0u) && !missing.contains(character)) {
            missing += character;
          }
        }
      }
    }
  }
  return missing;
}

inline std::string nameOf(const QWidget* widget) {
  std::string name = widget->objectName().toStdString();
  for (const QWidget* up = widget->parentWidget(); name.empty() && up; up = up->parentWidget()) {
    if (!up->objectName().isEmpty()) name = "(in " + up->objectName().toStdString() + ")";
  }
  return name;
}

inline std::string classOf(const QWidget* widget) { return widget->metaObject()->className(); }

// The words a widget shows, for naming it.
inline QString wordsOf(const QWidget* widget) {
  if (auto* button = qobject_cast<const QAbstractButton*>(widget)) return shownButtonText(button->text()).simplified();
  if (auto* label = qobject_cast<const QLabel*>(widget)) return plainText(label->text(), label->textFormat()).simplified();
  return {};
}

// The words of the buttons and labels inside a widget, for naming what a cut hides.
inline QString wordsInside(const QWidget* widget) {
  QStringList words;
  for (auto* child : widget->findChildren<QWidget*>()) {
    if (!child->isVisible()) continue;
    const QString w = wordsOf(child);
    if (!w.isEmpty() && !words.contains(w)) words << w;
    if (words.size() >= 4) break;
  }
  return words.join(" | ");
}

// A parent that shows only part of its children on purpose: a scrolling viewport, or a viewer
// that zooms and pans its content.
inline bool scrollsItsChildren(const QWidget* parent) {
  if (auto* area = qobject_cast<const QAbstractScrollArea*>(parent->parentWidget())) {
    if (area->viewport() == parent) return true;
  }
  return parent->inherits("quantorium::ZoomPanViewer") || QByteArray(parent->metaObject()->className()) == "quantorium::ZoomPanViewer";
}

// The part of a widget its parent shows, in the widget's coordinates.
inline QRect shownByParent(const QWidget* widget) {
  const QWidget* parent = widget->parentWidget();
  if (!parent || widget->isWindow()) return widget->rect();
  return widget->rect().intersected(parent->rect().translated(-widget->pos()));
}

inline bool cutByParent(const QWidget* widget) {
  if (widget->isWindow() || !widget->parentWidget() || scrollsItsChildren(widget->parentWidget())) return false;
  const QRect shown = shownByParent(widget);
  // Two pixels of rounding (a frame's edge) are no cut.
  return shown.width() < widget->width() - 2 || shown.height() < widget->height() - 2;
}

// Whether the layout or one nested in it places the widget.
inline bool layoutHolds(QLayout* layout, const QWidget* widget) {
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    if (item->widget() == widget) return true;
    if (item->layout() && layoutHolds(item->layout(), widget)) return true;
  }
  return false;
}

// A child placed by hand over a parent that lays out its other children.
inline bool floatsOverItsParent(const QWidget* widget) {
  const QWidget* parent = widget->parentWidget();
  if (!parent || widget->isWindow() || scrollsItsChildren(parent)) return false;
  if (qobject_cast<const QRubberBand*>(widget) || qobject_cast<const QFocusFrame*>(widget) ||
      qobject_cast<const QSizeGrip*>(widget)) {
    return false;
  }
  QLayout* layout = parent->layout();
  if (!layout) return false;
  // A layer over (nearly) all of its parent is a modal layer with its scrim, not a control.
  const QRect over = widget->geometry().intersected(parent->rect());
  if (over.width() * over.height() >= parent->width() * parent->height() * 9 / 10) return false;
  return !layoutHolds(layout, widget) && !widget->rect().isEmpty();
}

// The room a button has for its text (and icon).
inline int buttonTextRoom(const QAbstractButton* button, int& iconWidth) {
  iconWidth = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
  if (auto* push = qobject_cast<const QPushButton*>(button)) {
    QStyleOptionButton option;
    option.initFrom(push);
    option.text = push->text();
    option.icon = push->icon();
    option.iconSize = push->iconSize();
    if (push->isFlat()) option.features |= QStyleOptionButton::Flat;
    return push->style()->subElementRect(QStyle::SE_PushButtonContents, &option, push).width();
  }
  if (qobject_cast<const QCheckBox*>(button) || qobject_cast<const QRadioButton*>(button)) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    const auto element = qobject_cast<const QCheckBox*>(button) ? QStyle::SE_CheckBoxContents : QStyle::SE_RadioButtonContents;
    return button->style()->subElementRect(element, &option, button).width();
  }
  if (auto* tool = qobject_cast<const QToolButton*>(button)) {
    if (tool->toolButtonStyle() == Qt::ToolButtonTextUnderIcon || tool->toolButtonStyle() == Qt::ToolButtonIconOnly ||
        tool->toolButtonStyle() == Qt::ToolButtonFollowStyle) {
      iconWidth = 0;  // the icon stands above the words
    }
    if (tool->toolButtonStyle() == Qt::ToolButtonIconOnly && !tool->icon().isNull()) return 1 << 20;
    return tool->width() - 4;
  }
  // A button taller than wide draws its words turned along its height.
  return button->height() > button->width() ? button->height() - 4 : button->width();
}

inline void checkButton(const QAbstractButton* button, std::vector<LayoutOffender>& out) {
  const QString text = shownButtonText(button->text());
  if (text.trimmed().isEmpty()) return;
  // A button's words cut short, even with the whole in its tooltip, leave a person to guess.
  if (text.endsWith(QChar(0x2026)) && !button->toolTip().isEmpty() && !button->toolTip().endsWith(QChar(0x2026))) {
    out.push_back({nameOf(button), classOf(button), text.simplified().toStdString(),
                   "cut with an ellipsis from \"" + button->toolTip().simplified().toStdString() + "\""});
    return;
  }
  int icon = 0;
  const int room = buttonTextRoom(button, icon);
  const int needed = widestLine(button->fontMetrics(), text) + icon;
  if (needed > room + 1) {
    out.push_back({nameOf(button), classOf(button), text.simplified().toStdString(),
                   "text " + std::to_string(needed) + " px wide in " + std::to_string(room) + " px"});
  }
}

inline void checkLabel(const QLabel* label, std::vector<LayoutOffender>& out) {
  const QString text = plainText(label->text(), label->textFormat());
  if (text.trimmed().isEmpty() || !label->pixmap().isNull()) return;
  const QString tip = plainText(label->toolTip(), Qt::AutoText);
  // A line cut on purpose whose whole text its tooltip shows.
  const bool wholeInTooltip = !tip.isEmpty() && (tip.contains(text.chopped(text.endsWith(QChar(0x2026)) ? 1 : 0)));
  const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
  if (text.endsWith(QChar(0x2026)) && label->inherits("quantorium::FittedLabel") && !wholeInTooltip) {
    out.push_back({nameOf(label), classOf(label), text.simplified().toStdString(), "cut with an ellipsis, no tooltip"});
    return;
  }
  if (wholeInTooltip) return;
  if (label->wordWrap()) {
    // Wrapped words that need more height than the label has, or one word wider than it.
    const int needed = label->heightForWidth(label->width());
    if (needed > label->height() + 2) {
      out.push_back({nameOf(label), classOf(label), text.simplified().toStdString(),
                     "wrapped text " + std::to_string(needed) + " px high in " + std::to_string(label->height()) + " px"});
      return;
    }
    int longestWord = 0;
    for (const auto& word : text.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts)) {
      longestWord = std::max(longestWord, label->fontMetrics().horizontalAdvance(word));
    }
    if (longestWord > room.width() + 1) {
      out.push_back({nameOf(label), classOf(label), text.simplified().toStdString(),
                     "a word " + std::to_string(longestWord) + " px wide in " + std::to_string(room.width()) + " px"});
    }
    return;
  }
  const int needed = widestLine(label->fontMetrics(), text) + label->indent() * (label->indent() > 0 ? 1 : 0);
  if (needed > room.width() + 1) {
    out.push_back({nameOf(label), classOf(label), text.simplified().toStdString(),
                   "text " + std::to_string(needed) + " px wide in " + std::to_string(room.width()) + " px"});
  }
}

inline void checkTabs(const QTabBar* bar, std::vector<LayoutOffender>& out) {
  for (int i = 0; i < bar->count(); ++i) {
    if (!bar->isTabVisible(i)) continue;
    const QString text = shownButtonText(bar->tabText(i));
    const int icon = bar->tabIcon(i).isNull() ? 0 : bar->iconSize().width() + 4;
    const int needed = widestLine(bar->fontMetrics(), text) + icon + 8;
    const int room = bar->tabRect(i).width();
    if (needed > room + 1) {
      out.push_back({nameOf(bar), classOf(bar), text.toStdString(),
                     "tab text " + std::to_string(needed) + " px wide in " + std::to_string(room) + " px"});
    }
  }
}

inline void checkHeader(const QHeaderView* header, std::vector<LayoutOffender>& out) {
  if (!header->model()) return;
  const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
  const int count = header->count();
  for (int i = 0; i < count; ++i) {
    if (header->isSectionHidden(i) || header->sectionSize(i) <= 0) continue;
    const QString text = header->model()->headerData(i, header->orientation(), Qt::DisplayRole).toString();
    if (text.isEmpty()) continue;
    QFont font = header->font();
    if (const auto f = header->model()->headerData(i, header->orientation(), Qt::FontRole); f.isValid()) font = f.value<QFont>();
    const int needed = widestLine(QFontMetrics(font), text) + 2 * margin;
    const int room = header->sectionSize(i);
    if (header->orientation() == Qt::Horizontal && needed > room + 1) {
      out.push_back({nameOf(header), classOf(header), text.simplified().toStdString(),
                     "header text " + std::to_string(needed) + " px wide in " + std::to_string(room) + " px"});
    }
  }
}

inline void checkGlyphs(const QWidget* widget, std::vector<LayoutOffender>& out) {
  QString text;
  if (auto* button = qobject_cast<const QAbstractButton*>(widget)) text = shownButtonText(button->text());
  else if (auto* label = qobject_cast<const QLabel*>(widget)) text = plainText(label->text(), label->textFormat());
  if (text.isEmpty()) return;
  const QString missing = missingGlyphs(text, widget->font());
  if (missing.isEmpty()) return;
  QString codes;
  for (const auto& c : missing) codes += QString(" U+%1").arg(c.unicode(), 4, 16, QChar('0')).toUpper();
  out.push_back({nameOf(widget), classOf(widget), text.simplified().toStdString(),
                 "no glyph for" + codes.toStdString()});
}

// The rectangle a button's or label's words take, in window coordinates.
inline QRect textRectInWindow(const QWidget* widget) {
  QRect rect = widget->rect();
  if (auto* label = qobject_cast<const QLabel*>(widget)) {
    const QString text = plainText(label->text(), label->textFormat());
    rect = label->style()->itemTextRect(label->fontMetrics(), label->contentsRect(), int(label->alignment()), true, text);
  }
  return QRect(widget->mapTo(widget->window(), rect.topLeft()), rect.size());
}

}  // namespace layout_check

// Every offender among the widgets visible in the window.
inline std::vector<LayoutOffender> layoutOffenders(QWidget* window) {
  using namespace layout_check;
  std::vector<LayoutOffender> out;
  std::vector<QWidget*> visible;
  for (auto* widget : window->findChildren<QWidget*>()) {
    // A collapsed widget (a closed sidebar) shows nothing to cut.
    if (widget->isVisible() && widget->window() == window && !widget->rect().isEmpty()) visible.push_back(widget);
  }
  const QRect windowRect = window->rect();
  std::set<const QWidget*> cut;
  for (auto* widget : visible) {
    const bool parentCut = widget->parentWidget() && cut.contains(widget->parentWidget());
    if (parentCut) {
      cut.insert(widget);  // already named with its parent
      continue;
    }
    if (cutByParent(widget)) {
      cut.insert(widget);
      const QRect shown = shownByParent(widget);
      const QString words = wordsOf(widget).isEmpty() ? wordsInside(widget) : wordsOf(widget);
      out.push_back({nameOf(widget), classOf(widget), words.toStdString(),
                     QString("only %1 x %2 of %3 x %4 shown by its parent %5")
                         .arg(shown.width()).arg(shown.height()).arg(widget->width()).arg(widget->height())
                         .arg(QString::fromStdString(nameOf(widget->parentWidget()) + " " + classOf(widget->parentWidget())))
                         .toStdString()});
      continue;
    }
    if (widget->parentWidget() == window) {
      const QRect inWindow = widget->geometry();
      if (!windowRect.contains(inWindow.adjusted(1, 1, -1, -1))) {
        cut.insert(widget);
        out.push_back({nameOf(widget), classOf(widget), wordsInside(widget).toStdString(), "outside the window"});
        continue;
      }
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) checkButton(button, out);
    else if (auto* label = qobject_cast<QLabel*>(widget)) checkLabel(label, out);
    else if (auto* bar = qobject_cast<QTabBar*>(widget)) checkTabs(bar, out);
    else if (auto* header = qobject_cast<QHeaderView*>(widget)) checkHeader(header, out);
    checkGlyphs(widget, out);
    // A framed app bar group shown with no item in it.
    if (widget->objectName() == "zelvoAppBarGroup") {
      const auto items = widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
      if (std::none_of(items.begin(), items.end(), [](const QWidget* item) {
            return item->isVisible() && item->objectName() != "appBarGroupTitle";
          })) {
        out.push_back({nameOf(widget), classOf(widget), wordsInside(widget).toStdString(), "an app bar group with no item shown"});
      }
    }
  }
  // Hand-placed widgets over the words of a control beneath them.
  for (auto* floater : visible) {
    if (cut.contains(floater) || !floatsOverItsParent(floater)) continue;
    const QRect over(floater->mapTo(window, QPoint(0, 0)), floater->size());
    for (auto* under : visible) {
      if (under == floater || floater->isAncestorOf(under) || under->isAncestorOf(floater)) continue;
      if (!floater->parentWidget()->isAncestorOf(under) || wordsOf(under).isEmpty()) continue;
      if (cut.contains(under)) continue;
      // Only what lies beneath: a later sibling branch is drawn above the floater.
      const QWidget* branch = under;
      while (branch->parentWidget() != floater->parentWidget()) branch = branch->parentWidget();
      const auto siblings = floater->parentWidget()->children();
      if (siblings.indexOf(const_cast<QWidget*>(branch)) > siblings.indexOf(floater)) continue;
      if (textRectInWindow(under).intersects(over)) {
        out.push_back({nameOf(under), classOf(under), wordsOf(under).toStdString(),
                       "its words lie under " + nameOf(floater) + " " + classOf(floater)});
      }
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// What a person can press: a control wholly inside what every holder shows and not lying under
// another widget, or one that a scroll bar a person can reach brings into view. A control cut by a
// holder that does not scroll, or cut by a scroll area whose bar in that direction is hidden or
// itself out of reach, cannot be reached.
namespace reach {

using layout_check::classOf;
using layout_check::nameOf;

inline bool isControl(const QWidget* widget) {
  if (qobject_cast<const QScrollBar*>(widget)) return false;  // the means of reaching, checked with its area
  return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QComboBox*>(widget) ||
         qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
         qobject_cast<const QAbstractSlider*>(widget) || qobject_cast<const QTabBar*>(widget);
}

inline QRect inWindow(const QWidget* widget) { return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size()); }

inline bool pans(const QWidget* holder) {
  return QByteArray(holder->metaObject()->className()) == "quantorium::ZoomPanViewer";
}

// Why the widget cannot be reached; empty when it can.
inline std::string whyOutOfReach(const QWidget* widget, int depth = 0);

// A row of actions that scrolls sideways: an app bar's strip, or a strip of buttons.
inline bool isActionRow(const QAbstractScrollArea* area) {
  return dynamic_cast<const SidewaysStrip*>(area) || dynamic_cast<const ZelvoAppBar*>(area->parentWidget());
}

// Whether the app bar the widget stands in lists it in its "More", which a person can press.
inline bool heldByMore(const QWidget* widget) {
  for (const QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
    const auto* bar = dynamic_cast<const ZelvoAppBar*>(up);
    if (!bar) continue;
    const auto held = bar->itemsOutOfView();
    return bar->moreButton()->isVisible() && whyOutOfReach(bar->moreButton()).empty() &&
           std::find(held.begin(), held.end(), widget) != held.end();
  }
  return false;
}

// Why the bar cannot bring a control into view; empty when it can.
inline std::string whyBarFails(const QScrollBar* bar) {
  if (bar->maximum() <= bar->minimum()) return "has nothing to scroll";
  // Up and down, the wheel scrolls an area whose bar is hidden; sideways a person needs the bar.
  if (bar->orientation() == Qt::Vertical && !bar->isVisible()) return {};
  if (!bar->isVisible()) return "shows no bar to scroll it into view";
  const std::string why = whyOutOfReach(bar, 1);
  return why.empty() ? std::string() : "whose bar is " + why;
}

// A layer over (nearly) all of its parent: a modal layer with its scrim, which leaves what lies
// beneath out of reach on purpose while it is open.
inline bool isModalLayer(const QWidget* widget) {
  for (const QWidget* up = widget; up && !up->isWindow(); up = up->parentWidget()) {
    const QWidget* parent = up->parentWidget();
    if (!parent) break;
    const QRect over = up->geometry().intersected(parent->rect());
    if (parent->layout() && !layout_check::layoutHolds(parent->layout(), up) &&
        over.width() * over.height() >= parent->width() * parent->height() * 9 / 10) {
      return true;
    }
  }
  return false;
}

inline std::string whyOutOfReach(const QWidget* widget, int depth) {
  const QWidget* window = widget->window();
  const QRect full = inWindow(widget);
  QRect shown = full;
  bool scrolled = false;
  for (const QWidget* holder = widget->parentWidget(); holder; holder = holder->parentWidget()) {
    const QRect before = shown;
    shown = shown.intersected(holder->isWindow() ? holder->rect() : inWindow(holder));
    const bool cutHere = shown.width() < before.width() - 2 || shown.height() < before.height() - 2;
    if (cutHere && !pans(holder)) {
      auto* area = qobject_cast<const QAbstractScrollArea*>(holder->parentWidget());
      if (!area || area->viewport() != holder) {
        return "beyond the edge of " + nameOf(holder) + " " + classOf(holder);
      }
      // The directions in which the control lies beyond the viewport (both for a control wholly
      // outside it would ask too much: only those its position needs).
      const QRect port = inWindow(holder);
      const bool acrossCut = before.left() < port.left() - 2 || before.right() > port.right() + 2;
      const bool downCut = before.top() < port.top() - 2 || before.bottom() > port.bottom() + 2;
      // Sideways, the thin bar under a row of actions (an app bar, a strip of buttons) is no way to
      // them: a control there shows whole, or a menu that says it holds more has it.
      if (acrossCut && isActionRow(area) && !heldByMore(widget)) {
        return "cut sideways by " + nameOf(area) + " " + classOf(area) + " (" + std::to_string(before.width()) + " px, " +
               std::to_string(shown.width()) + " shown), and no menu holds it";
      }
      for (const auto& [cut, bar] : {std::pair{acrossCut, area->horizontalScrollBar()}, std::pair{downCut, area->verticalScrollBar()}}) {
        if (!cut) continue;
        if (const auto why = whyBarFails(bar); !why.empty()) {
          return "beyond the edge of " + nameOf(area) + " " + classOf(area) + " (" + std::to_string(before.width()) + "x" +
                 std::to_string(before.height()) + " shown " + std::to_string(shown.width()) + "x" +
                 std::to_string(shown.height()) + ", bar " + std::to_string(bar->minimum()) + ".." +
                 std::to_string(bar->maximum()) + "), which " + why;
        }
      }
      scrolled = true;
    }
    if (holder->isWindow()) break;
  }
  if (shown.isEmpty()) return scrolled ? std::string() : std::string("not shown at all");
  if (depth > 0 || shown.width() < full.width() - 2 || shown.height() < full.height() - 2) return {};
  // Wholly shown: what a click on its middle meets must be the control itself.
  const QWidget* hit = window->childAt(window->mapFromGlobal(widget->mapToGlobal(widget->rect().center())));
  if (hit && hit != widget && !widget->isAncestorOf(hit) && !isModalLayer(hit)) {
    return "under " + nameOf(hit) + " " + classOf(hit);
  }
  return {};
}

}  // namespace reach

// Every visible control of the window that a person cannot reach.
inline std::vector<LayoutOffender> unreachableControls(QWidget* window) {
  using namespace layout_check;
  std::vector<LayoutOffender> out;
  for (auto* widget : window->findChildren<QWidget*>()) {
    if (!widget->isVisible() || widget->window() != window || widget->rect().isEmpty() || !reach::isControl(widget)) continue;
    // A control inside another (a spin box's line edit) is reached with it.
    bool inner = false;
    for (auto* up = widget->parentWidget(); up && up != window; up = up->parentWidget()) inner = inner || reach::isControl(up);
    if (inner) continue;
    const std::string why = reach::whyOutOfReach(widget);
    if (!why.empty()) {
      const QString words = wordsOf(widget).isEmpty() ? widget->toolTip() : wordsOf(widget);
      out.push_back({nameOf(widget), classOf(widget), words.simplified().toStdString(), "out of reach: " + why});
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline std::string describe(const std::vector<LayoutOffender>& offenders) {
  std::ostringstream text;
  for (const auto& o : offenders) {
    text << "\n  " << (o.objectName.empty() ? "(unnamed)" : o.objectName) << " [" << o.className << "] \"" << o.text
         << "\": " << o.problem;
  }
  return text.str();
}

}  // namespace quantorium::testing::e2e
