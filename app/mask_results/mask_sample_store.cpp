/*
 * Packs samples into one flat array of doubles, unpacks them on reading, and folds samples one by
 * one into running statistics. In the store, at() and set() check the index against _length before
 * calling read() and write(), which do not check; add() first makes the slot, then fills it. The
 * statistics compare each sample with the previous one they took, so samples must arrive in frame
 * order, while standardDeviation() can be asked at any point.
 */
#include "mask_results/mask_sample_store.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace quantorium {

MaskSampleStore::MaskSampleStore() : _data(kInitialSamples * kDoublesPerSample) {}

void MaskSampleStore::setLength(std::size_t length) {
  // The array at least doubles when it must grow: from 7168 doubles (1024 samples), a length of
  // 1025 needs 7175 and gets 14336.
  if (_data.size() < kDoublesPerSample * length) _data.resize(std::max(kDoublesPerSample * length, 2 * _data.size()));
  _length = length;
}

MaskSample MaskSampleStore::at(std::size_t index) const {
  if (index >= _length) throw std::out_of_range("MaskSampleStore index " + std::to_string(index) + " of " + std::to_string(_length));
  return read(index);
}

void MaskSampleStore::set(std::size_t index, const MaskSample& sample) {
  if (index >= _length) throw std::out_of_range("MaskSampleStore index " + std::to_string(index) + " of " + std::to_string(_length));
  write(index, sample);
}

void MaskSampleStore::add(const MaskSample& sample) {
  setLength(_length + 1);
  write(_length - 1, sample);
}

void MaskSampleStore::removeFirst(std::size_t count) {
  count = std::min(count, _length);
  if (count == 0) return;
  // The ranges may overlap; a forward copy is still correct because the target starts before the
  // source.
  std::copy(_data.begin() + static_cast<std::ptrdiff_t>(count * kDoublesPerSample),
            _data.begin() + static_cast<std::ptrdiff_t>(_length * kDoublesPerSample), _data.begin());
  _length -= count;
}

bool MaskSampleStore::operator==(const MaskSampleStore& o) const {
  return _length == o._length &&
         std::equal(_data.begin(), _data.begin() + static_cast<std::ptrdiff_t>(_length * kDoublesPerSample), o._data.begin());
}

MaskSample MaskSampleStore::read(std::size_t index) const {
  const double* at = _data.data() + index * kDoublesPerSample;
  MaskSample sample;
  sample.frame = static_cast<std::int64_t>(at[0]);
  sample.seconds = at[1];
  std::copy(at + 2, at + kDoublesPerSample, sample.values.begin());
  return sample;
}

void MaskSampleStore::write(std::size_t index, const MaskSample& sample) {
  double* at = _data.data() + index * kDoublesPerSample;
  // A double holds whole numbers exactly up to 2^53, so frame numbers within that come back
  // unchanged from read().
  at[0] = static_cast<double>(sample.frame);
  at[1] = sample.seconds;
  std::copy(sample.values.begin(), sample.values.end(), at + 2);
}

namespace {
// NaN in either operand gives NaN, unlike std::min / std::max.
double nanMin(double a, double b) { return std::isnan(a) || std::isnan(b) ? NAN : std::min(a, b); }
double nanMax(double a, double b) { return std::isnan(a) || std::isnan(b) ? NAN : std::max(a, b); }
}  // namespace

void MaskReportStatistics::add(const MaskSample& sample) {
  if (previous && sample.frame <= previous->frame) return;
  ++count;
  for (int i = 0; i < kMaskMetricCount; ++i) {
    const double v = sample.values[i];
    minimum[i] = nanMin(minimum[i], v);
    maximum[i] = nanMax(maximum[i], v);
    // Welford's method: d uses the mean before this sample, the second factor below the mean after
    // it. For 2 then 4 the mean goes 2, 3 and the sum of squares 0, 2.
    const double d = v - mean[i];
    mean[i] += d / static_cast<double>(count);
    sumOfSquares[i] += d * (v - mean[i]);
  }
  if (previous) {
    const double dt = sample.seconds - previous->seconds;
    // Only an unbroken pair adds a trapezoid: with frameStep 4, frame 8 to 12 does, 8 to 16 is a
    // gap.
    if (sample.frame - previous->frame <= std::max<std::int64_t>(frameStep, 1) && dt > 0) {
      for (const int i : {0, 1, 2, 4}) integral[i] += (previous->values[i] + sample.values[i]) * dt / 2;
    } else {
      ++gaps;
    }
  }
  previous = sample;
}

MaskMetricValues MaskReportStatistics::standardDeviation() const {
  MaskMetricValues deviation{};
  if (count <= 1) return deviation;
  for (int i = 0; i < kMaskMetricCount; ++i) deviation[i] = std::sqrt(std::max(0.0, sumOfSquares[i] / static_cast<double>(count - 1)));
  return deviation;
}

}  // namespace quantorium
