#pragma once
// The one way outside text (a device's, a camera's, a card's, a person's) becomes part of a file
// name. Every rule refuses the path separators, the characters Windows reserves and the controls,
// so no result names a folder or a hidden path; the rest of a rule is what each kind of file has
// always been called, because files already written are found again by those names.

#include <cstddef>
#include <string>
#include <string_view>

namespace quantorium {

struct FileNameRule {
  enum class Alphabet {
    printable,  // any character but the controls and <>:"/\|?*
    asciiWord,  // A-Z, a-z, 0-9, '-' and '_' (and '.' where dots are kept)
  };
  enum class Refused {
    underscore,         // one '_' per refused character
    underscorePerByte,  // one '_' per byte of a refused character
    dropped,
  };
  Alphabet alphabet = Alphabet::printable;
  Refused refused = Refused::underscore;
  bool keepDots = true;
  // Runs of blanks (spaces of any script; with controlBlanks also tab and line ends; with
  // commaBlanks also commas) become one '_'.
  bool blanksToOne = false;
  bool controlBlanks = false;
  bool commaBlanks = false;
  bool oneUnderscore = false;  // runs of '_' become one
  bool dotRunsToOne = false;   // runs of two or more dots become '_', so no ".." remains
  std::size_t maxBytes = 0;    // 0: no limit; a cut never splits a character
  std::size_t maxCharacters = 0;
  std::u32string_view trimmedEnd;  // characters taken off the end after the cut
  std::string_view whenEmpty = "_";  // also for a name of dots only
};

std::string fileNamePart(std::string_view text, const FileNameRule& rule);

}  // namespace quantorium
