#include "shell/active_tab_content.h"

#include <QVBoxLayout>

#include "widgets/retire_widget.h"

namespace quantorium {

ActiveTabContent::ActiveTabContent(LeftNavigationMenuState tab, LeftNavigationMenuCubit& tabs, Builder builder,
                                   QWidget* parent)
    : QWidget(parent), _tab(tab), _builder(std::move(builder)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  follow(tabs.state() == _tab);
  _tabs = tabs.stream().listen([this](const LeftNavigationMenuState& selected) { follow(selected == _tab); });
}

void ActiveTabContent::follow(bool selected) {
  // Only a change of "is my tab selected" rebuilds.
  if (selected == _selected && (selected == (_content != nullptr))) return;
  _selected = selected;
  if (_content) {
    // The switch may come from a press inside the content: it goes once that press has returned.
    layout()->removeWidget(_content);
    retireWidget(_content);
    _content = nullptr;
  }
  if (selected && _builder) {
    _content = _builder(this);
    if (_content) {
      layout()->addWidget(_content);
      _content->show();
    }
  }
  updateGeometry();
}

QSize ActiveTabContent::sizeHint() const { return _content ? QWidget::sizeHint() : QSize(0, 0); }
QSize ActiveTabContent::minimumSizeHint() const { return _content ? QWidget::minimumSizeHint() : QSize(0, 0); }

}  // namespace quantorium
