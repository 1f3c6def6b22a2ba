#pragma once
// The widths of the chart page's panes: pictures, charts and (when the measurement has videos)
// the video pane at the right. Two ratios, turned into integer flex factors on a scale of 10000
// that always add up to 10000.

#include <string>

#include "foundation/state_holder.h"

namespace quantorium {

class LayoutSplitState {
 public:
  static constexpr int kFlexScale = 10000;

  LayoutSplitState(double videoRatio, double pictureRatio, bool hasVideo)
      : _videoRatio(videoRatio), _pictureRatio(pictureRatio), _hasVideo(hasVideo) {}

  // Share of the whole width that the video pane takes.
  double videoRatio() const { return _videoRatio; }
  // Share of the width left after the video pane that the picture pane takes.
  double pictureRatio() const { return _pictureRatio; }
  bool hasVideo() const { return _hasVideo; }

  // hasVideo never changes within one state holder.
  LayoutSplitState withVideoRatio(double videoRatio) const { return {videoRatio, _pictureRatio, _hasVideo}; }
  LayoutSplitState withPictureRatio(double pictureRatio) const { return {_videoRatio, pictureRatio, _hasVideo}; }

  int videoFlex() const;
  int remainderFlex() const;
  int pictureFlex() const;
  int chartsFlex() const;

  std::string toString() const;

  // hasVideo takes no part: it is fixed for the holder.
  bool operator==(const LayoutSplitState& o) const {
    return _videoRatio == o._videoRatio && _pictureRatio == o._pictureRatio;
  }

 private:
  double _videoRatio;
  double _pictureRatio;
  bool _hasVideo;
};

class LayoutSplitCubit : public Cubit<LayoutSplitState> {
 public:
  static constexpr double kInitialRatio = 0.25;
  static constexpr double kMinRatio = 0.1;
  static constexpr double kMaxRatio = 0.85;

  explicit LayoutSplitCubit(LayoutSplitState initial) : Cubit(initial) {}
  // The chart page's start: both ratios 0.25.
  static LayoutSplitState initialState(bool hasVideo) { return {kInitialRatio, kInitialRatio, hasVideo}; }

  // A horizontal drag of the picture divider by deltaX pixels over a width of widthPx; a width of
  // 0 or less (or not a number) is ignored.
  void onDragUpdatePicture(double deltaX, double widthPx);
  // The video divider; the video pane stands at the right, so a drag to the right shrinks it.
  void onDragUpdateVideo(double deltaX, double widthPx);
  void resetPicture();
  void resetVideo();
};

}  // namespace quantorium
