#pragma once
// The page that stands in for device management while interface subnets overlap: the pairs, a
// retry button and what the check is doing. A failed check shows its reason.
//
// Thread contract: the UI thread.

#include <QWidget>

#include <memory>

#include "foundation/stream.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quantorium {

class NetworkOverlapCubit;
struct NetworkOverlapState;

class NetworkOverlapWarningPage final : public QWidget {
 public:
  NetworkOverlapWarningPage(std::shared_ptr<NetworkOverlapCubit> cubit, QWidget* parent = nullptr);

  QPushButton* retryButton() const { return _retry; }
  QLabel* statusLabel() const { return _status; }
  // One label per pair, or the hint without pairs (or the reason of a failed check).
  std::vector<QLabel*> pairLabels() const;

 private:
  void show(const NetworkOverlapState& state);

  std::shared_ptr<NetworkOverlapCubit> _cubit;
  QVBoxLayout* _pairs;
  QPushButton* _retry;
  QLabel* _status;
  Subscription _states;
};

}  // namespace quantorium
