#pragma once
// The refresh interval of the screen a widget is on, for views that draw streamed frames at most
// once per refresh.

class QWidget;

namespace quantorium {

// Milliseconds between refreshes of the widget's screen (16 without a screen or a plausible rate).
int screenRefreshIntervalMs(const QWidget* widget);

}  // namespace quantorium
