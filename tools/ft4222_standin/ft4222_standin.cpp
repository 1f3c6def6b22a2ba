// The LibFT4222 functions the program calls, over the simulator in the D2XX stand-in.

#include <cstdint>

#include "flash_simulator.h"

// Forwards the exported FT4222 calls to the one simulator that Simulator::instance() returns, so
// the handles, the simulated devices and the locking all live there and no state is kept here. The
// macro gives each function C linkage and default visibility, so it is found under its plain name.
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

STANDIN_EXPORT int FT4222_UnInitialize(void* handle) { return ftstandin::Simulator::instance().unInitialize(handle); }

// The enumerated arguments arrive as plain ints and go on unchecked; their ranges and the returned
// status are the simulator's business.
STANDIN_EXPORT int FT4222_SPIMaster_Init(void* handle, int ioLine, int clockDivider, int cpol, int cpha,
                                         std::uint8_t ssoMap) {
  return ftstandin::Simulator::instance().spiMasterInit(handle, ioLine, clockDivider, cpol, cpha, ssoMap);
}

// writeBuffer is not const in this signature, though spiReadWrite takes it as const.
STANDIN_EXPORT int FT4222_SPIMaster_SingleReadWrite(void* handle, std::uint8_t* readBuffer, std::uint8_t* writeBuffer,
                                                    std::uint16_t size, std::uint16_t* transferred, int isEnd) {
  return ftstandin::Simulator::instance().spiReadWrite(handle, readBuffer, writeBuffer, size, transferred, isEnd);
}

STANDIN_EXPORT int FT4222_GPIO_Init(void* handle, std::int32_t directions[4]) {
  return ftstandin::Simulator::instance().gpioInit(handle, directions);
}

STANDIN_EXPORT int FT4222_SetSuspendOut(void* handle, int enable) {
  return ftstandin::Simulator::instance().setSuspendOut(handle, enable);
}

STANDIN_EXPORT int FT4222_SetWakeUpInterrupt(void* handle, int enable) {
  return ftstandin::Simulator::instance().setWakeUpInterrupt(handle, enable);
}

STANDIN_EXPORT int FT4222_GPIO_Write(void* handle, int port, int value) {
  return ftstandin::Simulator::instance().gpioWrite(handle, port, value);
}
