#pragma once
// Takes a widget out of view and off its parent at once, and deletes it once the event being
// handled has returned: a rebuild or a tab switch may come from a press inside that very widget.

class QWidget;

namespace quantorium {

void retireWidget(QWidget* widget);

}  // namespace quantorium
