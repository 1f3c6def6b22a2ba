#pragma once
// Image format and saved property values of uEye cameras, over the uEye plug-in (Vistrel::call).
// A property map is the plug-in's answer to "properties", "set" and "configureFormat": property id
// to an entry with "label", "value", "min", "max", "step", "scale", "supportsAuto", "auto",
// "locked" and, for choice lists and switches, "kind", "choices" and "choiceLabels".

#include <QCoro/QCoroTask>

#include <map>
#include <string>

#include "camera/oculane/camera_properties_windows.h"
#include "core/standard_message_codec.h"

namespace quantorium::oculane {

// Saved values of one uEye camera by property id; flags 1 is automatic, anything else manual.
using UeyeSavedProperties = std::map<std::string, CameraPropertyValue>;

class CameraPropertiesUeye {
 public:
  // The image-format ids in the order requests are built, with their request keys.
  struct FormatKey {
    const char* propertyId;
    const char* requestKey;
  };
  static constexpr FormatKey kImageFormatKeys[] = {
      {"ueyeWidth", "width"}, {"ueyeHeight", "height"}, {"ueyeOffsetX", "x"}, {"ueyeOffsetY", "y"}, {"ueyeColorMode", "colorMode"}};

  // Sends "configureFormat" with the request beside the id; when the answer holds both the width
  // and the height, the open camera's preview takes that size. Returns the answer unchanged.
  static QCoro::Task<EncodableMap> configureImageFormat(CameraPlatform& platform, std::string deviceId,
                                                        EncodableMap request);

  // Sends the saved values back to the camera in a fixed order (the image format just before the
  // pixel clock), each clamped to what the camera allows now. Values the camera cannot take now
  // (locked, not among its choices, not offered) are skipped; the first failed call stops the rest
  // and its error is raised.
  static QCoro::Task<> applyUeyeProperties(CameraPlatform& platform, std::string deviceId, UeyeSavedProperties saved);

  // The "configureFormat" request for the saved image format against the current property map;
  // empty when nothing of it applies.
  static EncodableMap imageFormatRequest(const EncodableMap& properties, const UeyeSavedProperties& saved);
};

}  // namespace quantorium::oculane
