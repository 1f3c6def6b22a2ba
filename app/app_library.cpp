// The application library: every subsystem library linked whole into one shared object.
// Its entry points come from the subsystems; this file only gives the object its version.

extern "C" __attribute__((visibility("default"))) const char* quantoriumAppVersion() { return QUANTORIUM_VERSION; }
