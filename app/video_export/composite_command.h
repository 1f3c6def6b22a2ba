#pragma once
// The encoder's complete argument list for one composite export: the camera videos as inputs 0 to
// n − 1, the rendered graphics as raw RGBA from the frame pipe as input n, and a filter graph that
// retimes every video onto the output clock through its synchronisation, letterboxes it into its
// slot on a dark background and lays the graphics on top. The list goes to the encoder as separate
// arguments, without a shell.
//
// Every input is an absolute path behind "-protocol_whitelist file,pipe", so no file name is ever
// read as a URL or another protocol.

#include <QStringList>

#include <filesystem>
#include <string>

#include "video_export/composite_export_spec.h"

namespace quantorium {

QStringList generateTesmarCompositeCommand(const std::filesystem::path& pipePath, const std::filesystem::path& outputPath,
                                           const TesmarCompositeVideoExportSpec& spec, VideoExportPreset preset);

// The five kinds of chains joined by ";": background, one retimed and letterboxed camera per
// track, their placements, the graphics input and the graphics on top.
std::string generateFilterComplex(const TesmarCompositeVideoExportSpec& spec);

// The track's setpts expression: piecewise over a valid map of three or more points, else linear.
std::string trackTimingExpression(const TesmarCompositeVideoTrack& track, double playbackStretch);

// Nine decimals with trailing zeros (and a trailing point) removed: 2.5, 3, 100, 1.05, 0.
std::string formatDecimal(double value);

// The preset's encoder arguments; any preset after best gets the fastest ones.
QStringList presetArguments(VideoExportPreset preset);

}  // namespace quantorium
