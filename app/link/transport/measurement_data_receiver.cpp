#include "link/transport/measurement_data_receiver.h"

#include <QVariant>

#include "foundation/named_loggers.h"
#include "link/protocol/measurement_datagram.h"

namespace quantorium {

namespace {
// The largest UDP payload; one buffer serves every datagram.
constexpr std::size_t kMaxDatagram = 65'536;
// Room for bursts while the event loop is busy elsewhere.
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;
}  // namespace

MeasurementDataReceiver::MeasurementDataReceiver(std::unique_ptr<QUdpSocket> socket, const std::string& deviceAddress)
    : _socket(socket.release()), _deviceAddress(QString::fromStdString(deviceAddress)), _buffer(kMaxDatagram) {
  if (!_socket) return;
  _socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kReceiveBufferBytes);
  QObject::connect(_socket.data(), &QUdpSocket::readyRead, _socket.data(), [this] { readPending(); });
}

MeasurementDataReceiver::~MeasurementDataReceiver() {
  close();
  _frames.close();
}

void MeasurementDataReceiver::close() {
  if (!_socket) return;
  QObject::disconnect(_socket.data(), nullptr, nullptr, nullptr);
  _socket->close();
  _socket->deleteLater();
  _socket.clear();
}

void MeasurementDataReceiver::readPending() {
  while (_socket && _socket->hasPendingDatagrams()) {
    quint16 senderPort = 0;
    const qint64 read = _socket->readDatagram(reinterpret_cast<char*>(_buffer.data()),
                                              static_cast<qint64>(_buffer.size()), &_sender, &senderPort);
    if (read < 0) break;
    if (!_sender.isEqual(_deviceAddress, QHostAddress::TolerantConversion)) {
      if (_foreignDatagrams++ == 0) {
        tesmarCommunicationLog()->warning("Ignoring data datagrams from " + _sender.toString().toStdString() +
                                          ", expected the device at " + _deviceAddress.toString().toStdString());
      }
      continue;
    }
    const ByteView datagram(_buffer.data(), static_cast<std::size_t>(read));
    auto frame = tesmarFrameFromDatagram(datagram);
    if (!frame) {
      ++_malformedDatagrams;
      tesmarCommunicationLog()->error("Failed to parse packet. Datagram data is: " + bytesToText(datagram));
      continue;
    }
    ++_framesReceived;
    _frames.add(*frame);
  }
}

}  // namespace quantorium
