#pragma once
// Receives a measuring device's data datagrams on the local data socket and publishes them as
// frames. Only datagrams from the device's own address are taken; anything else is counted and
// dropped, so another host on the network cannot inject frames.
//
// Thread contract: the owner's event loop; the frame stream delivers synchronously on it.

#include <QHostAddress>
#include <QPointer>
#include <QUdpSocket>

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/stream.h"
#include "domain/tesmar_frame.h"
#include "link/protocol/wire_bytes.h"

namespace quantorium {

class MeasurementDataReceiver {
 public:
  // socket: bound to the local data port; deviceAddress: the device's IP address literal.
  MeasurementDataReceiver(std::unique_ptr<QUdpSocket> socket, const std::string& deviceAddress);
  ~MeasurementDataReceiver();
  MeasurementDataReceiver(const MeasurementDataReceiver&) = delete;
  MeasurementDataReceiver& operator=(const MeasurementDataReceiver&) = delete;

  Stream<TesmarFrame> frames() const { return _frames.stream(); }
  quint16 localPort() const { return _socket ? _socket->localPort() : 0; }

  std::uint64_t framesReceived() const { return _framesReceived; }
  std::uint64_t foreignDatagrams() const { return _foreignDatagrams; }
  std::uint64_t malformedDatagrams() const { return _malformedDatagrams; }

  void close();

 private:
  void readPending();

  QPointer<QUdpSocket> _socket;
  QHostAddress _deviceAddress;
  StreamController<TesmarFrame> _frames;
  Bytes _buffer;
  QHostAddress _sender;
  std::uint64_t _framesReceived = 0;
  std::uint64_t _foreignDatagrams = 0;
  std::uint64_t _malformedDatagrams = 0;
};

}  // namespace quantorium
