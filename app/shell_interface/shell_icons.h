#pragma once
// The shell's icons, named as in the Material icon set. The build has no icon font, so each is
// drawn as a small emblem: a glyph that stands for the name, in the given colour.

#include <QColor>
#include <QIcon>
#include <QString>

namespace quantorium {

QIcon shellIcon(const QString& materialName, const QColor& color = Qt::white, int size = 26);

}  // namespace quantorium
