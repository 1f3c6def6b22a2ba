/*
 * Makes an icon by painting one text character, centred and in the asked colour, on a transparent
 * square. The character comes from a fixed table keyed by icon name, or from the name itself when
 * the table lacks it. The table is built at the first call and shared afterwards, while the icon
 * is painted anew on each call.
 */
#include "shell_interface/shell_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <map>

namespace quantorium {

namespace {

// A glyph per icon; names without one show their first letter.
const std::map<QString, QString>& glyphs() {
  // fromUtf8() reads the bytes the compiler wrote for each literal, so the build needs UTF-8 as
  // its execution character set. Several names share a glyph, such as "wifi" and "wifi_find" or
  // "archive" and "folder", and look the same in one colour and size.
  static const std::map<QString, QString> table = {
      {"sensors_outlined", QString::fromUtf8("\u25CE")},   {"monitor_heart_outlined", QString::fromUtf8("\u2661")},
      {"archive", QString::fromUtf8("\u25A4")},            {"grid_on", QString::fromUtf8("\u25A6")},
      {"auto_awesome_rounded", QString::fromUtf8("\u2726")}, {"article_outlined", QString::fromUtf8("\u2630")},
      {"settings", QString::fromUtf8("\u2699")},           {"build", QString::fromUtf8("\u2692")},
      {"account_circle", QString::fromUtf8("\u263A")},     {"wifi", QString::fromUtf8("\u2248")},
      {"link_off", QString::fromUtf8("\u2300")},           {"adjust", QString::fromUtf8("\u25C9")}, {"close", QString::fromUtf8("\u2715")},
      {"science_outlined", QString::fromUtf8("\u2697")},   {"download_for_offline", QString::fromUtf8("\u21E9")},
      {"refresh", QString::fromUtf8("\u21BB")},            {"usb", QString::fromUtf8("\u2B0D")},
      {"download", QString::fromUtf8("\u2193")},           {"layers_clear", QString::fromUtf8("\u2298")},
      {"layers", QString::fromUtf8("\u25A3")},
      {"system_update_alt", QString::fromUtf8("\u21A7")},  {"view_sidebar", QString::fromUtf8("\u25E7")},
      {"view_sidebar_outlined", QString::fromUtf8("\u25E7")}, {"error_outline", QString::fromUtf8("\u24D8")},
      {"insights_outlined", QString::fromUtf8("\u2197")}, {"sensors", QString::fromUtf8("\u25C9")},
      {"sensors_off", QString::fromUtf8("\u2205")},       {"link", QString::fromUtf8("\u221E")},
      {"wifi_find", QString::fromUtf8("\u2248")},         {"devices", QString::fromUtf8("\u25AD")},
      {"assessment", QString::fromUtf8("\u2587")},        {"folder", QString::fromUtf8("\u25A4")},
      {"auto_awesome", QString::fromUtf8("\u2726")},     {"more_horiz", QString::fromUtf8("\u22EF")},
  };
  return table;
}

}  // namespace

QIcon shellIcon(const QString& materialName, const QColor& color, int size) {
  QPixmap pixmap(size, size);
  // A new pixmap's pixels are undefined, so without this the area around the glyph could show
  // leftovers.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  const auto found = glyphs().find(materialName);
  // A name like "home", which has no entry, is drawn as "H"; an empty name draws nothing and
  // leaves the icon transparent.
  const QString glyph = found != glyphs().end() ? found->second : materialName.left(1).toUpper();
  QFont font = painter.font();
  // Sized in pixels, so the glyph follows the pixmap and not the screen's resolution. The cast
  // cuts the fraction: size 26 gives 20.8, hence a 20 pixel font.
  font.setPixelSize(static_cast<int>(size * 0.8));
  painter.setFont(font);
  painter.setPen(color);
  painter.drawText(pixmap.rect(), Qt::AlignCenter, glyph);
  return QIcon(pixmap);
}

}  // namespace quantorium
