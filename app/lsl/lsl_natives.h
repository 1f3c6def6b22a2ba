#pragma once
// The LSL library's C functions, loaded by file name at run time and each looked up at its first
// call, then reused. Nothing is looked up before a function is needed, so a machine without the
// library only fails when an LSL feature is used: with NativeLookupError, the platform's lookup
// error, which the binding passes on unchanged.
//
// Thread contract: the LSL worker alone calls these, from its one thread; the lookups are guarded
// anyway so a second user cannot tear a slot.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace quantorium::lsl {

class NativeLookupError : public std::runtime_error {
 public:
  enum class Missing { library, function };
  // `places`: the files tried, for a library that did not load.
  NativeLookupError(Missing missing, const std::string& message, std::vector<std::string> places = {})
      : std::runtime_error(message), _missing(missing), _places(std::move(places)) {}
  Missing missing() const { return _missing; }
  const std::vector<std::string>& places() const { return _places; }

 private:
  Missing _missing;
  std::vector<std::string> _places;
};

// The files tried, in order; the first that loads is used.
struct LslLibrarySettings {
  std::vector<std::filesystem::path> candidates;

  // A real liblsl by its usual names on the loader's path, then the stand-in's file in the folder
  // of QUANTORIUM_LSL_LIBRARY_DIR when that is set.
  static LslLibrarySettings fromEnvironment();
  // Only the library file in `folder` (tests point this at the stand-in).
  static LslLibrarySettings inFolder(const std::filesystem::path& folder);
};

// Opaque native handles; a null address means no object.
using LslInfoHandle = void*;
using LslOutletHandle = void*;
using LslInletHandle = void*;
using LslXmlHandle = void*;

// name, result, parameters, arguments. The table order is the slot order.
#define QUANTORIUM_LSL_FUNCTIONS(X)                                                                          \
  X(lsl_create_streaminfo, void*, (const char* name, const char* type, std::int32_t channels, double rate,   \
                                   std::int32_t format, const char* sourceId),                              \
    (name, type, channels, rate, format, sourceId))                                                          \
  X(lsl_copy_streaminfo, void*, (void* info), (info))                                                        \
  X(lsl_destroy_streaminfo, void, (void* info), (info))                                                      \
  X(lsl_get_name, const char*, (void* info), (info))                                                         \
  X(lsl_get_type, const char*, (void* info), (info))                                                         \
  X(lsl_get_source_id, const char*, (void* info), (info))                                                    \
  X(lsl_get_hostname, const char*, (void* info), (info))                                                     \
  X(lsl_get_uid, const char*, (void* info), (info))                                                          \
  X(lsl_get_channel_count, std::int32_t, (void* info), (info))                                               \
  X(lsl_get_nominal_srate, double, (void* info), (info))                                                     \
  X(lsl_get_channel_format, std::int32_t, (void* info), (info))                                              \
  X(lsl_reset_uid, const char*, (void* info), (info))                                                        \
  X(lsl_get_desc, void*, (void* info), (info))                                                               \
  X(lsl_first_child, void*, (void* element), (element))                                                      \
  X(lsl_last_child, void*, (void* element), (element))                                                       \
  X(lsl_next_sibling, void*, (void* element), (element))                                                     \
  X(lsl_empty, std::int32_t, (void* element), (element))                                                     \
  X(lsl_name, const char*, (void* element), (element))                                                       \
  X(lsl_value, const char*, (void* element), (element))                                                      \
  X(lsl_child_value, const char*, (void* element), (element))                                                \
  X(lsl_child_value_n, const char*, (void* element, const char* name), (element, name))                      \
  X(lsl_append_child, void*, (void* element, const char* name), (element, name))                             \
  X(lsl_append_child_value, void*, (void* element, const char* name, const char* value),                     \
    (element, name, value))                                                                                  \
  X(lsl_create_outlet, void*, (void* info, std::int32_t chunk, std::int32_t maxBuffered), (info, chunk, maxBuffered)) \
  X(lsl_create_outlet_ex, void*, (void* info, std::int32_t chunk, std::int32_t maxBuffered, std::int32_t flags), \
    (info, chunk, maxBuffered, flags))                                                                       \
  X(lsl_destroy_outlet, void, (void* outlet), (outlet))                                                      \
  X(lsl_get_info, void*, (void* outlet), (outlet))                                                           \
  X(lsl_have_consumers, std::int32_t, (void* outlet), (outlet))                                              \
  X(lsl_push_chunk_f, std::int32_t, (void* o, const float* d, unsigned long n), (o, d, n))                   \
  X(lsl_push_chunk_d, std::int32_t, (void* o, const double* d, unsigned long n), (o, d, n))                  \
  X(lsl_push_chunk_l, std::int32_t, (void* o, const std::int64_t* d, unsigned long n), (o, d, n))            \
  X(lsl_push_chunk_i, std::int32_t, (void* o, const std::int32_t* d, unsigned long n), (o, d, n))            \
  X(lsl_push_chunk_s, std::int32_t, (void* o, const std::int16_t* d, unsigned long n), (o, d, n))            \
  X(lsl_push_chunk_c, std::int32_t, (void* o, const char* d, unsigned long n), (o, d, n))                    \
  X(lsl_push_chunk_str, std::int32_t, (void* o, const char** d, unsigned long n), (o, d, n))                 \
  X(lsl_push_chunk_ftn, std::int32_t, (void* o, const float* d, unsigned long n, const double* t), (o, d, n, t)) \
  X(lsl_push_chunk_dtn, std::int32_t, (void* o, const double* d, unsigned long n, const double* t), (o, d, n, t)) \
  X(lsl_push_chunk_ltn, std::int32_t, (void* o, const std::int64_t* d, unsigned long n, const double* t),    \
    (o, d, n, t))                                                                                            \
  X(lsl_push_chunk_itn, std::int32_t, (void* o, const std::int32_t* d, unsigned long n, const double* t),    \
    (o, d, n, t))                                                                                            \
  X(lsl_push_chunk_stn, std::int32_t, (void* o, const std::int16_t* d, unsigned long n, const double* t),    \
    (o, d, n, t))                                                                                            \
  X(lsl_push_chunk_ctn, std::int32_t, (void* o, const char* d, unsigned long n, const double* t), (o, d, n, t)) \
  X(lsl_push_chunk_strtn, std::int32_t, (void* o, const char** d, unsigned long n, const double* t),         \
    (o, d, n, t))                                                                                            \
  X(lsl_create_inlet, void*, (void* info, std::int32_t maxBuffer, std::int32_t maxChunk, std::int32_t recover), \
    (info, maxBuffer, maxChunk, recover))                                                                    \
  X(lsl_create_inlet_ex, void*, (void* info, std::int32_t maxBuffer, std::int32_t maxChunk, std::int32_t recover, \
                                 std::int32_t flags), (info, maxBuffer, maxChunk, recover, flags))           \
  X(lsl_open_stream, void, (void* inlet, double timeout, std::int32_t* ec), (inlet, timeout, ec))            \
  X(lsl_close_stream, void, (void* inlet), (inlet))                                                          \
  X(lsl_destroy_inlet, void, (void* inlet), (inlet))                                                         \
  X(lsl_get_fullinfo, void*, (void* inlet, double timeout, std::int32_t* ec), (inlet, timeout, ec))          \
  X(lsl_set_postprocessing, std::int32_t, (void* inlet, std::uint32_t flags), (inlet, flags))                \
  X(lsl_pull_chunk_f, unsigned long, (void* i, float* d, double* t, unsigned long dn, unsigned long tn,      \
                                      double timeout, std::int32_t* ec), (i, d, t, dn, tn, timeout, ec))     \
  X(lsl_pull_chunk_d, unsigned long, (void* i, double* d, double* t, unsigned long dn, unsigned long tn,     \
                                      double timeout, std::int32_t* ec), (i, d, t, dn, tn, timeout, ec))     \
  X(lsl_pull_chunk_l, unsigned long, (void* i, std::int64_t* d, double* t, unsigned long dn, unsigned long tn, \
                                      double timeout, std::int32_t* ec), (i, d, t, dn, tn, timeout, ec))     \
  X(lsl_pull_chunk_i, unsigned long, (void* i, std::int32_t* d, double* t, unsigned long dn, unsigned long tn, \
                                      double timeout, std::int32_t* ec), (i, d, t, dn, tn, timeout, ec))     \
  X(lsl_pull_chunk_s, unsigned long, (void* i, std::int16_t* d, double* t, unsigned long dn, unsigned long tn, \
                                      double timeout, std::int32_t* ec), (i, d, t, dn, tn, timeout, ec))     \
  X(lsl_pull_chunk_c, unsigned long, (void* i, char* d, double* t, unsigned long dn, unsigned long tn,       \
                                      double timeout, std::int32_t* ec), (i, d, t, dn, tn, timeout, ec))     \
  X(lsl_pull_chunk_str, unsigned long, (void* i, char** d, double* t, unsigned long dn, unsigned long tn,    \
                                        double timeout, std::int32_t* ec), (i, d, t, dn, tn, timeout, ec))   \
  X(lsl_time_correction_ex, double, (void* inlet, double* remote, double* uncertainty, double timeout,       \
                                     std::int32_t* ec), (inlet, remote, uncertainty, timeout, ec))           \
  X(lsl_was_clock_reset, std::int32_t, (void* inlet), (inlet))                                               \
  X(lsl_resolve_all, std::int32_t, (void** buffer, std::uint32_t size, double wait), (buffer, size, wait))   \
  X(lsl_local_clock, double, (), ())                                                                         \
  X(lsl_last_error, const char*, (), ())                                                                     \
  X(lsl_destroy_string, void, (char* text), (text))

// Every function of the table, in slot order, and those the binding does without when a release
// lacks them: no public liblsl exports lsl_reset_uid (an outlet gives its info a uid itself).
std::vector<std::string> lslFunctionNames();
inline constexpr std::array<const char*, 1> kOptionalLslFunctions = {"lsl_reset_uid"};

class LslNatives {
 public:
  explicit LslNatives(LslLibrarySettings settings);
  ~LslNatives();
  LslNatives(const LslNatives&) = delete;
  LslNatives& operator=(const LslNatives&) = delete;

  const LslLibrarySettings& settings() const { return _settings; }
  // Whether the loaded library exports `name`; loads the library (and raises its lookup error) when
  // it is not loaded yet. For the optional functions, which some releases lack.
  bool provides(const char* name);
  // The file that loaded, empty before the first call.
  std::filesystem::path loadedPath() const;

#define QUANTORIUM_LSL_DECLARE(name, result, params, args) result name params;
  QUANTORIUM_LSL_FUNCTIONS(QUANTORIUM_LSL_DECLARE)
#undef QUANTORIUM_LSL_DECLARE

  // The binding's own names for three of them.
  double lslLocalClockFast() { return lsl_local_clock(); }
  void* lslCreateOutletFlags(void* info, std::int32_t chunk, std::int32_t maxBuffered, std::int32_t flags) {
    return lsl_create_outlet_ex(info, chunk, maxBuffered, flags);
  }
  void* lslCreateInletFlags(void* info, std::int32_t maxBuffer, std::int32_t maxChunk, std::int32_t recover,
                            std::int32_t flags) {
    return lsl_create_inlet_ex(info, maxBuffer, maxChunk, recover, flags);
  }

 private:
  enum Slot : std::size_t {
#define QUANTORIUM_LSL_SLOT(name, result, params, args) slot_##name,
    QUANTORIUM_LSL_FUNCTIONS(QUANTORIUM_LSL_SLOT)
#undef QUANTORIUM_LSL_SLOT
        slotCount
  };
  void* symbol(const char* name, Slot slot);
  void* library();

  LslLibrarySettings _settings;
  mutable std::mutex _mutex;  // guards _library, _loadedPath and the lookups
  void* _library = nullptr;
  std::filesystem::path _loadedPath;
  std::array<std::atomic<void*>, slotCount> _slots{};
};

}  // namespace quantorium::lsl
