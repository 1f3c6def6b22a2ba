#pragma once
// SIGTERM, SIGINT and SIGHUP end the program in order instead of at once: the handler only writes
// the signal's number into a pipe (the one thing a handler may safely do), and the Qt event loop
// reads it and runs the quit it was given. The quit then goes through the same shutdown as a
// closed window (the bench's pressure released, the state closed). A second signal while that
// shutdown runs is only logged: the release must not be cut short.
//
// Thread contract: made, and its quit run, on the UI thread; one instance per process.

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace quantorium {

class TerminationSignals : public QObject {
 public:
  explicit TerminationSignals(std::function<void(int signal)> quit, QObject* parent = nullptr);
  // Puts the signals' former dispositions back.
  ~TerminationSignals() override;
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  bool isInstalled() const { return _installed; }
  // How many signals arrived so far.
  int received() const { return _received; }

 private:
  void readSignal();

  std::function<void(int)> _quit;
  std::unique_ptr<QSocketNotifier> _notifier;
  bool _installed = false;
  int _received = 0;
};

}  // namespace quantorium
