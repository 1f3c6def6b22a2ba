/*
 * Wraps a serial port in a connection object whose public calls are logged and timed in one place
 * before a back end carries them out. The base class makes those calls final and passes each to a
 * protected hook through traced(), which records start, result or failure and lets exceptions go
 * on. One back end drives a libserialport handle and raises failures in checked(); the other
 * drives a non-blocking descriptor with poll() and raises errno. The free functions and the
 * factory choose the back end from the port's path. A connection starts closed, so openReadWrite()
 * has to succeed before configure(), read() or write().
 */
#include "pressure_control/serial_port_connection.h"

#include <fcntl.h>
#include <libserialport.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <type_traits>

#include "foundation/formatting.h"
#include "pressure_control/pressure_log.h"

namespace quantorium {

namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A read that the back end could not turn into bytes (a negative count without a system code).
class InvalidReadLength : public std::runtime_error {
 public:
  explicit InvalidReadLength(int count)
      : std::runtime_error("libserialport returned an invalid negative read length " + std::to_string(count)) {}
};

std::string textOfResult(bool value) { return value ? "true" : "false"; }
std::string textOfResult(int value) { return std::to_string(value); }
std::string textOfResult(const SerialBytes& bytes) { return "[" + hexBytes(bytes) + "]"; }

std::string onOff(SerialModemLine line) { return line == SerialModemLine::on ? "true" : "false"; }

// Logging and the failure rule shared by both back ends; each back end gives only the calls.
class TracedSerialPortConnection : public SerialPortConnection {
 public:
  explicit TracedSerialPortConnection(std::string portName) : _portName(std::move(portName)) {}

  const std::string& portName() const override { return _portName; }

  // A failed open comes back as a plain false, so the log shows it as completed with result=false
  // and not as an error.
  bool openReadWrite() final {
    return traced("openReadWrite", [&] { return openPort(); });
  }
  void configure(const SerialLineSettings& s) final {
    traced("configure baud=" + std::to_string(s.baudRate) + " dtr=" + onOff(s.dtr) + " rts=" + onOff(s.rts),
           [&] { applySettings(s); });
  }
  // An InvalidReadLength first passes through traced(), which logs it as an error and rethrows it.
  // It is caught here with `bytes` still empty, so the caller sees the same as on a silent line;
  // other exceptions go on to the caller.
  SerialBytes read(int count, milliseconds timeout) final {
    SerialBytes bytes;
    try {
      bytes = traced("read requestedBytes=" + std::to_string(count) + " timeoutMs=" + std::to_string(timeout.count()),
                     [&] { return readBytes(count, timeout); });
    } catch (const InvalidReadLength&) {
      log().warning(prefix() + "libserialport returned an invalid negative read length; treating it as an empty response");
    }
    log().debug(prefix() + "read resultBytes=" + std::to_string(bytes.size()) + " data=" + hexBytes(bytes));
    return bytes;
  }
  int write(std::span<const std::uint8_t> bytes, milliseconds timeout) final {
    return traced("write requestedBytes=" + std::to_string(bytes.size()) + " timeoutMs=" +
                      std::to_string(timeout.count()) + " data=" + hexBytes(bytes),
                  [&] { return writeBytes(bytes, timeout); });
  }
  void flush(SerialBuffers buffers) final {
    traced("flush", [&] { flushBuffers(buffers); });
  }
  void close() final {
    traced("close", [&] { closePort(); });
  }

 protected:
  virtual bool openPort() = 0;
  virtual void applySettings(const SerialLineSettings& settings) = 0;
  virtual SerialBytes readBytes(int count, milliseconds timeout) = 0;
  virtual int writeBytes(std::span<const std::uint8_t> bytes, milliseconds timeout) = 0;
  virtual void flushBuffers(SerialBuffers buffers) = 0;
  virtual void closePort() = 0;

  std::string prefix() const { return "[pressure-serial][" + _portName + "] "; }
  static Logger& log() { return pressureLog(); }

 private:
  // Runs `action` between a start line and a result or failure line, timed by the steady clock so
  // that a change of the wall clock cannot distort the figure. The exception is rethrown
  // unchanged, so callers can still catch its exact type, as read() does.
  template <class Action>
  auto traced(const std::string& label, Action action) -> std::invoke_result_t<Action&> {
    const auto started = SteadyClock::now();
    auto elapsedMs = [&] {
      return std::to_string(std::chrono::duration_cast<milliseconds>(SteadyClock::now() - started).count());
    };
    log().debug(prefix() + label + " started");
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<Action&>>) {
        action();
        log().debug(prefix() + label + " completed in " + elapsedMs() + " ms result=null");
      } else {
        auto result = action();
        log().debug(prefix() + label + " completed in " + elapsedMs() + " ms result=" + textOfResult(result));
        return result;
      }
    } catch (const std::exception& failure) {
      log().error(prefix() + label + " failed after " + elapsedMs() + " ms: " + failure.what());
      throw;
    }
  }

  std::string _portName;
};

// ---- libserialport ----------------------------------------------------------------------------

struct PortDeleter {
  void operator()(sp_port* port) const { sp_free_port(port); }
};
struct ConfigDeleter {
  void operator()(sp_port_config* config) const { sp_free_config(config); }
};
using PortHandle = std::unique_ptr<sp_port, PortDeleter>;
using ConfigHandle = std::unique_ptr<sp_port_config, ConfigDeleter>;

std::optional<std::string> libraryErrorMessage() {
  const int code = sp_last_error_code();
  if (code == 0) return std::nullopt;
  char* message = sp_last_error_message();
  if (!message) return std::nullopt;
  std::string text = message;
  sp_free_error_message(message);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text + " (" + std::to_string(code) + ")";
}

// The failure rule: a negative result with a system error code raises; without one the result
// is passed on as the call's value.
int checked(int result) {
  // With result -2 and code 5 this throws; with -2 and code 0 it returns -2. A caller that needs a
  // real count, such as readBytes(), therefore still has to test the sign.
  if (result >= 0) return result;
  const int code = sp_last_error_code();
  if (code == 0) return result;
  char* message = sp_last_error_message();
  std::string text = message ? message : "";
  if (message) sp_free_error_message(message);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  throw SerialPortError(text, code);
}
int checked(sp_return result) { return checked(static_cast<int>(result)); }

class LibSerialPortConnection final : public TracedSerialPortConnection {
 public:
  LibSerialPortConnection(std::string portName, PortHandle port)
      : TracedSerialPortConnection(std::move(portName)), _port(std::move(port)) {}
  // The close has to come before the members are destroyed, because the deleter of _port frees the
  // handle without closing it. The result is dropped, since a destructor must not throw.
  ~LibSerialPortConnection() override {
    if (_open) sp_close(_port.get());
  }

  std::optional<std::string> lastErrorMessage() const override { return _lastError; }

 protected:
  bool openPort() override {
    if (sp_open(_port.get(), SP_MODE_READ_WRITE) != SP_OK) {
      _lastError = libraryErrorMessage();
      return false;
    }
    _open = true;
    return true;
  }
  void applySettings(const SerialLineSettings& s) override {
    sp_port_config* made = nullptr;
    checked(sp_new_config(&made));
    ConfigHandle config(made);
    checked(sp_set_config_baudrate(config.get(), s.baudRate));
    checked(sp_set_config_bits(config.get(), 8));
    checked(sp_set_config_parity(config.get(), SP_PARITY_NONE));
    checked(sp_set_config_stopbits(config.get(), 1));
    checked(sp_set_config_flowcontrol(config.get(), SP_FLOWCONTROL_NONE));
    // The flow-control preset above also touches the RTS setting, so the two modem lines are set
    // after it and have the last word.
    checked(sp_set_config_dtr(config.get(), s.dtr == SerialModemLine::on ? SP_DTR_ON : SP_DTR_OFF));
    checked(sp_set_config_rts(config.get(), s.rts == SerialModemLine::on ? SP_RTS_ON : SP_RTS_OFF));
    checked(sp_set_config(_port.get(), config.get()));
    _config = std::move(config);  // the one applied before is freed here
  }
  SerialBytes readBytes(int count, milliseconds timeout) override {
    SerialBytes bytes(static_cast<std::size_t>(std::max(count, 0)));
    const int got = checked(sp_blocking_read(_port.get(), bytes.data(), bytes.size(),
                                             static_cast<unsigned>(timeout.count())));
    // checked() has already thrown if there was a system code, so a negative value here has none.
    // Without this test the cast below would turn it into an enormous size.
    if (got < 0) throw InvalidReadLength(got);
    bytes.resize(static_cast<std::size_t>(got));
    return bytes;
  }
  int writeBytes(std::span<const std::uint8_t> bytes, milliseconds timeout) override {
    const SerialBytes native(bytes.begin(), bytes.end());
    return checked(sp_blocking_write(_port.get(), native.data(), native.size(), static_cast<unsigned>(timeout.count())));
  }
  void flushBuffers(SerialBuffers buffers) override {
    const auto which = buffers == SerialBuffers::input    ? SP_BUF_INPUT
                       : buffers == SerialBuffers::output ? SP_BUF_OUTPUT
                                                          : SP_BUF_BOTH;
    checked(sp_flush(_port.get(), which));
  }
  void closePort() override {
    if (!_open) return;
    // Cleared before the close, so a close that throws is not tried again by the destructor or by
    // a second close().
    _open = false;
    checked(sp_close(_port.get()));
  }

 private:
  PortHandle _port;
  ConfigHandle _config;
  bool _open = false;
  std::optional<std::string> _lastError;
};

// ---- termios (pseudo-terminals) ---------------------------------------------------------------

[[noreturn]] void throwSystemError(int code) { throw SerialPortError(std::strerror(code), code); }

// Only the listed rates are accepted; another one, such as 14400, raises SerialPortError with
// EINVAL.
speed_t speedFor(int baudRate) {
  switch (baudRate) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: throwSystemError(EINVAL);
  }
}

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : _fd(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }
  int get() const { return _fd; }
  bool valid() const { return _fd >= 0; }
  // The close's own result.
  int reset() {
    // The member is emptied before the close, so the same number is never closed twice, however
    // close() ends. An object that holds nothing answers 0.
    const int fd = std::exchange(_fd, -1);
    return fd >= 0 ? ::close(fd) : 0;
  }

 private:
  int _fd = -1;
};

class TermiosSerialPortConnection final : public TracedSerialPortConnection {
 public:
  using TracedSerialPortConnection::TracedSerialPortConnection;

  std::optional<std::string> lastErrorMessage() const override { return _lastError; }

 protected:
  bool openPort() override {
    // O_NONBLOCK makes read() and write() return EAGAIN where they would otherwise wait, which
    // leaves the waiting to poll() and its time limit. O_NOCTTY keeps the terminal from becoming
    // the controlling terminal of the process, and O_CLOEXEC keeps the descriptor out of programs
    // started by exec.
    const int fd = ::open(portName().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      const int code = errno;
      _lastError = std::string(std::strerror(code)) + " (" + std::to_string(code) + ")";
      return false;
    }
    _fd = std::make_unique<FileDescriptor>(fd);
    return true;
  }
  void applySettings(const SerialLineSettings& s) override {
    const int fd = openFd();
    termios options{};
    if (tcgetattr(fd, &options) != 0) throwSystemError(errno);
    cfmakeraw(&options);
    // An unsupported rate throws here, before tcsetattr() runs, so the terminal then keeps its old
    // settings.
    const speed_t speed = speedFor(s.baudRate);
    cfsetispeed(&options, speed);
    cfsetospeed(&options, speed);
    options.c_cflag = (options.c_cflag & ~(CSIZE | PARENB | CSTOPB | CRTSCTS)) | CS8 | CLOCAL | CREAD;
    options.c_iflag &= ~(IXON | IXOFF | IXANY);
    // With both values at zero a read() returns at once with whatever is there; the waiting is
    // done by poll() in readBytes().
    options.c_cc[VMIN] = 0;
    options.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &options) != 0) throwSystemError(errno);
    // A pseudo-terminal has no modem lines; a real terminal opened here takes them.
    int lines = TIOCM_DTR;
    (void)ioctl(fd, s.dtr == SerialModemLine::on ? TIOCMBIS : TIOCMBIC, &lines);
    lines = TIOCM_RTS;
    (void)ioctl(fd, s.rts == SerialModemLine::on ? TIOCMBIS : TIOCMBIC, &lines);
  }
  // Collects bytes until `count` is reached or the deadline passes. The deadline is fixed once and
  // each round waits only for the rest: with a time-out of 700 ms and 3 of 8 bytes after 100 ms,
  // the next poll() waits at most 600 ms. A count of zero or less returns empty without waiting.
  SerialBytes readBytes(int count, milliseconds timeout) override {
    const int fd = openFd();
    SerialBytes bytes;
    const auto deadline = SteadyClock::now() + timeout;
    while (static_cast<int>(bytes.size()) < count) {
      // The rest is cut to whole milliseconds, so less than one counts as expired. Leaving the
      // loop here also keeps a negative time-out from poll(), which would then wait without limit.
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - SteadyClock::now());
      if (left.count() <= 0) break;
      pollfd waiting{fd, POLLIN, 0};
      const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
      if (ready < 0) {
        if (errno == EINTR) continue;
        throwSystemError(errno);
      }
      if (ready == 0) break;
      // Only a missing POLLIN counts as the end, so bytes still buffered when the far end hung up
      // are read first.
      if ((waiting.revents & POLLIN) == 0) {
        // The far end is gone (POLLHUP): nothing will arrive; wait out the time-out as a silent line.
        std::this_thread::sleep_until(deadline);
        break;
      }
      std::uint8_t chunk[64];
      const auto want = std::min<std::size_t>(sizeof chunk, static_cast<std::size_t>(count) - bytes.size());
      const auto got = ::read(fd, chunk, want);
      if (got < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        // A terminal whose other end has closed can answer read() with EIO. It is treated like the
        // hang-up above, and the bytes collected so far are still returned.
        if (errno == EIO) {
          std::this_thread::sleep_until(deadline);
          break;
        }
        throwSystemError(errno);
      }
      bytes.insert(bytes.end(), chunk, chunk + got);
    }
    return bytes;
  }
  // Writes before looking at the clock, so even a time-out of zero gets one attempt. poll() waits
  // for room only when the descriptor took nothing; on expiry the count so far, say 5 of 8, is
  // returned and not raised as an error.
  int writeBytes(std::span<const std::uint8_t> bytes, milliseconds timeout) override {
    const int fd = openFd();
    std::size_t written = 0;
    const auto deadline = SteadyClock::now() + timeout;
    while (written < bytes.size()) {
      const auto got = ::write(fd, bytes.data() + written, bytes.size() - written);
      if (got > 0) {
        written += static_cast<std::size_t>(got);
        continue;
      }
      if (got < 0 && errno != EAGAIN && errno != EINTR) throwSystemError(errno);
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - SteadyClock::now());
      if (left.count() <= 0) break;
      pollfd waiting{fd, POLLOUT, 0};
      if (::poll(&waiting, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) throwSystemError(errno);
    }
    // Waits for the queued bytes to be sent before the count is returned. An interrupted drain is
    // accepted, since the bytes are already in the queue.
    if (written > 0 && tcdrain(fd) != 0 && errno != EINTR) throwSystemError(errno);
    return static_cast<int>(written);
  }
  void flushBuffers(SerialBuffers buffers) override {
    const int which = buffers == SerialBuffers::input ? TCIFLUSH : buffers == SerialBuffers::output ? TCOFLUSH : TCIOFLUSH;
    if (tcflush(openFd(), which) != 0) throwSystemError(errno);
  }
  void closePort() override {
    if (!_fd) return;
    // Taking the descriptor out first marks the connection closed even if the close fails. The
    // local object then holds -1, so its destructor does nothing more.
    auto fd = std::move(_fd);
    if (fd->reset() != 0) throwSystemError(errno);
  }

 private:
  // The hooks that need an open port get their descriptor here, so a call before a successful open
  // or after close() raises EBADF.
  int openFd() const {
    if (!_fd) throwSystemError(EBADF);
    return _fd->get();
  }

  std::unique_ptr<FileDescriptor> _fd;
  // Written only by a failed open and kept through later successes, so it is to be read right
  // after openReadWrite() returned false.
  std::optional<std::string> _lastError;
};

}  // namespace

// An empty message drops out of the text: code 5 alone gives "SerialPortError: errno = 5", and
// with "Input/output error" it gives "SerialPortError: Input/output error, errno = 5".
SerialPortError::SerialPortError(const std::string& systemMessage, int errorCode)
    : ExternalPressureControlException(PressureFailureKind::portError,
                                       systemMessage.empty()
                                           ? "SerialPortError: errno = " + std::to_string(errorCode)
                                           : "SerialPortError: " + systemMessage + ", errno = " + std::to_string(errorCode)),
      _errorCode(errorCode) {}

std::string hexBytes(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  const auto shown = std::min<std::size_t>(bytes.size(), 32);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) text += ' ';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  if (bytes.size() > 32) text += " ...";
  return text;
}

bool isPseudoTerminalPath(const std::string& portName) {
  std::error_code error;
  // canonical() follows links and needs the path to exist. A link to /dev/pts/3 answers true; a
  // missing path, or a bare name that is no file, sets `error` and answers false, which sends the
  // name to libserialport.
  const auto resolved = std::filesystem::canonical(portName, error);
  if (error) return false;
  return resolved.string().starts_with("/dev/pts/");
}

// Looks the port up without opening it. An unknown name therefore raises here already, while a
// known port that cannot be opened shows up later as false from openReadWrite().
std::unique_ptr<SerialPortConnection> makeLibSerialPortConnection(const std::string& portName) {
  sp_port* found = nullptr;
  checked(sp_get_port_by_name(portName.c_str(), &found));
  if (!found) throw SerialPortError("no such serial port", ENOENT);
  return std::make_unique<LibSerialPortConnection>(portName, PortHandle(found));
}

std::unique_ptr<SerialPortConnection> makeTermiosSerialPortConnection(const std::string& portName) {
  return std::make_unique<TermiosSerialPortConnection>(portName);
}

std::vector<std::string> listLibSerialPorts() {
  sp_port** ports = nullptr;
  if (checked(sp_list_ports(&ports)) < 0 || !ports) return {};
  std::vector<std::string> names;
  // The array ends with a null pointer. The names are copied because they belong to the list that
  // is freed below.
  for (auto** port = ports; *port; ++port) {
    if (const char* name = sp_get_port_name(*port)) names.emplace_back(name);
  }
  sp_free_port_list(ports);
  return names;
}

SystemSerialPortConnectionFactory::SystemSerialPortConnectionFactory(std::vector<std::string> extraPorts)
    : _extraPorts(std::move(extraPorts)) {}

// The path is resolved for this choice only; the connection keeps the name as it was given, link
// or not.
std::unique_ptr<SerialPortConnection> SystemSerialPortConnectionFactory::create(const std::string& portName) const {
  if (isPseudoTerminalPath(portName)) return makeTermiosSerialPortConnection(portName);
  return makeLibSerialPortConnection(portName);
}

std::vector<std::string> SystemSerialPortConnectionFactory::listPorts() const {
  auto names = listLibSerialPorts();
  // The extra ports are appended as given, without a check that they exist or are already in the
  // list.
  names.insert(names.end(), _extraPorts.begin(), _extraPorts.end());
  return names;
}

}  // namespace quantorium
