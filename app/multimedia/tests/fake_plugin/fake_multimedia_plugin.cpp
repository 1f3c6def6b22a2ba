/*
 * Exports, under an unmangled name, the entry that returns a new fake plug-in.
 */
#include "fake_multimedia_plugin.h"

extern "C" __attribute__((visibility("default"))) quantorium::MultimediaPlugin* quantorium_multimedia_plugin() {
  return new quantorium::testing::FakeMultimediaPlugin();
}
