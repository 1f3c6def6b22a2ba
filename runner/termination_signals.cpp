/*
 * Carries signals from an async handler to a callback on the Qt event loop through a non-blocking
 * socket pair. The pair and the former dispositions are file-level state, since a handler receives
 * no object pointer. Construction makes the pair, then the notifier, then installs the handlers;
 * destruction goes the opposite way.
 */
#include "termination_signals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "foundation/named_loggers.h"

namespace quantorium {

namespace {

constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};

// The write end is read by the handler: a plain int, set before the handlers are installed.
int gWriteEnd = -1;
int gReadEnd = -1;
struct sigaction gFormer[kSignals.size()];

void onSignal(int number) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(number);
  // Nothing to do on failure: the pipe is full only when signals pile up unread.
  [[maybe_unused]] const auto written = ::write(gWriteEnd, &byte, 1);
  // The handler can interrupt code between a failed call and its look at errno, so a write that
  // fails here must not change it.
  errno = saved;
}

const char* signalName(int number) {
  switch (number) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "signal";
  }
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void(int)> quit, QObject* parent)
    : QObject(parent), _quit(std::move(quit)) {
  // An open write end marks a live instance. A second one returns with _installed false, so its
  // destructor leaves the first one's handlers and descriptors alone.
  if (gWriteEnd >= 0) {
    zelvoLog()->error("Termination signals are handled already");
    return;
  }
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0) {
    zelvoLog()->error(std::string("Termination signals not handled: no socket pair: ") + std::strerror(errno));
    return;
  }
  gWriteEnd = ends[0];
  gReadEnd = ends[1];
  _notifier = std::make_unique<QSocketNotifier>(gReadEnd, QSocketNotifier::Read);
  connect(_notifier.get(), &QSocketNotifier::activated, this, [this] { readSignal(); });
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &action, &gFormer[i]);
  _installed = true;
}

TerminationSignals::~TerminationSignals() {
  if (!_installed) return;
  // Handlers go first: closing the pair earlier would let a signal write to a closed or reused
  // descriptor.
  for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &gFormer[i], nullptr);
  _notifier.reset();
  ::close(gWriteEnd);
  ::close(gReadEnd);
  gWriteEnd = -1;
  gReadEnd = -1;
}

void TerminationSignals::readSignal() {
  unsigned char byte = 0;
  // Reads until the socket is empty, when the non-blocking read returns -1. With SIGINT (2) and
  // SIGTERM (15) queued, _quit gets 2 and 15 is only logged.
  while (::read(gReadEnd, &byte, 1) == 1) {
    ++_received;
    // The count rises before _quit runs, so a nested call from an event loop inside _quit cannot
    // start it again.
    if (_received == 1) {
      zelvoLog()->warning(std::string("Received ") + signalName(byte) + "; releasing the bench and quitting");
      if (_quit) _quit(byte);
    } else {
      zelvoLog()->warning(std::string("Received ") + signalName(byte) + " again; the shutdown is running");
    }
  }
}

}  // namespace quantorium
