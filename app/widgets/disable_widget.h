#pragma once
// A child that can be switched off: disabled, it is drawn at half opacity and takes no input.
//
// Thread contract: the UI thread.

#include <QWidget>

class QGraphicsOpacityEffect;

namespace quantorium {

class DisableWidget : public QWidget {
 public:
  explicit DisableWidget(QWidget* child, bool disabled = false, QWidget* parent = nullptr);

  void setDisabledLook(bool disabled);
  bool isDisabledLook() const { return _disabled; }
  QWidget* child() const { return _child; }

 private:
  QWidget* _child;
  QGraphicsOpacityEffect* _opacity;
  bool _disabled = false;
};

}  // namespace quantorium
