#pragma once
// The measure tab: the app bar, the body and (phone layout) the compact controls. The body shows
// a hint when no device is connected or a device lacks its configuration, else the view that fits
// the measuring state: the idle device list, a progress indicator, the live card, the overview of
// a finished measurement or an error view; and it reports a device that left the measurement.
//
// Thread contract: the UI thread.

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "measuring/live/measurement_done_overview.h"

class QLabel;
class QMessageBox;
class QPushButton;
class QVBoxLayout;

namespace quantorium {

// The ids of the known devices in any state but connected, without repeats.
std::vector<std::string> disconnectedDeviceIdsOf(const DeviceConnectionState& state);

inline constexpr const char* kLostDeviceDialog = "deviceLostDialog";
inline constexpr const char* kDiskFellBehindDialog = "diskFellBehindDialog";

// A device measuring without a configuration: whether frames arrive, how many, and the last one's
// time. Repaints every second; receiving while the last frame is under 3 s old.
class UnconfiguredMeasurementStatus : public QWidget {
 public:
  UnconfiguredMeasurementStatus(std::string deviceName, Stream<TesmarFrame> frameStream, bool isDisconnected,
                                Clock& clock = Clock::system(), QWidget* parent = nullptr);
  ~UnconfiguredMeasurementStatus() override;

  bool receiving() const;
  int frameCount() const { return _count; }
  QString title() const;
  QString subtitle() const;

 private:
  void subscribe();
  void refresh();

  std::string _name;
  Stream<TesmarFrame> _stream;
  bool _disconnected;
  Clock& _clock;
  Subscription _subscription;
  Timer _repaint;
  int _count = 0;
  std::optional<std::chrono::system_clock::time_point> _lastFrame;
  QLabel* _icon;
  QLabel* _title;
  QLabel* _subtitle;
};

class NoConnectedDevicesHint : public QWidget {
 public:
  explicit NoConnectedDevicesHint(std::function<void()> manageDevices, QWidget* parent = nullptr);
  QPushButton* manageButton() const { return _manage; }

 private:
  QPushButton* _manage;
};

class MissingDeviceConfigHint : public QWidget {
 public:
  MissingDeviceConfigHint(const std::vector<ConnectedDevicePtr>& devices, QWidget* parent = nullptr);
};

class MeasurementVisualization : public QWidget {
 public:
  explicit MeasurementVisualization(LiveMeasuringViews views, QWidget* parent = nullptr);
  ~MeasurementVisualization() override;

  QWidget* content() const { return _content; }
  // The number of times the content was built.
  int builds() const { return _builds; }

 private:
  void onMeasuring(const TesmarMeasuringState& state);
  void onRecording(const TesmarSerializerState& state);
  void rebuild();
  QWidget* build();

  LiveMeasuringViews _views;
  std::vector<Subscription> _subscriptions;
  QVBoxLayout* _layout;
  QWidget* _content = nullptr;
  std::string _shown;
  std::optional<std::string> _problematic;
  std::optional<DateTime> _startingTimestamp;
  // When this measurement and the one before it stopped, on the clock of their starts.
  std::chrono::steady_clock::time_point _measuringSince;
  std::optional<std::int64_t> _stopUs;
  std::optional<std::int64_t> _previousStopUs;
  std::optional<DateTime> _startedAt;
  QPointer<QMessageBox> _lostDialog;
  QPointer<QMessageBox> _diskDialog;
  bool _toldDiskFellBehind = false;
  int _builds = 0;
};

class MeasuringPage : public QWidget {
 public:
  MeasuringPage(LiveMeasuringViews views, bool phoneLayout, QWidget* parent = nullptr);
  ~MeasuringPage() override;

  QWidget* body() const { return _body; }

 private:
  void rebuildBody();
  std::string bodyKey() const;

  LiveMeasuringViews _views;
  std::vector<Subscription> _subscriptions;
  QVBoxLayout* _bodyLayout;
  QWidget* _body = nullptr;
  std::string _bodyKey;
};

}  // namespace quantorium
