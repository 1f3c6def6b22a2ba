/*
 * Trims the label, then looks for whitespace from the middle backwards and, failing that,
 * forwards, and turns the blank it finds into the line break. Without one, a text of more than 10
 * characters gets a break inserted at its middle.
 */
#include "widgets/two_line_label.h"

namespace quantorium::preview {

QString twoLineLabel(const QString& label) {
  QString text = label.trimmed();
  if (text.isEmpty() || text.contains('\n')) return text;
  const auto length = text.size();
  const auto mid = length / 2;
  const auto usable = [&](qsizetype at) { return at > 0 && at < length - 1; };
  qsizetype at = -1;
  // The backward search wins even when a blank after the middle is nearer. "Measurement
  // identification" has 26 characters: from 13 it reaches the blank at 11.
  for (qsizetype i = mid; i >= 0; --i) {
    if (text[i].isSpace()) {
      at = i;
      break;
    }
  }
  if (!usable(at)) {
    at = -1;
    for (qsizetype i = mid; i < length; ++i) {
      if (text[i].isSpace()) {
        at = i;
        break;
      }
    }
    if (!usable(at)) at = -1;
  }
  if (at >= 0) {
    text[at] = '\n';
    return text;
  }
  if (length <= 10) return text;
  return text.left(mid) + "\n" + text.mid(mid);
}

}  // namespace quantorium::preview
