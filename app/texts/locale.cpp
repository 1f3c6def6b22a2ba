/*
 * Turns a locale into text and replaces deprecated language codes. Both text forms come from one
 * helper and differ only in the separator. The replacement is a lookup in a constant table and
 * leaves the Locale itself unchanged, so comparing two locales still tells "iw" from "he".
 */
#include "texts/locale.h"

#include <algorithm>
#include <array>
#include <utility>

namespace quantorium {
namespace {

// Deprecated language subtags of the IANA Language Subtag Registry with their preferred values.
constexpr std::array<std::pair<std::string_view, std::string_view>, 78> kDeprecatedLanguages = {{
    {"in", "id"},   {"iw", "he"},   {"ji", "yi"},   {"jw", "jv"},   {"mo", "ro"},   {"aam", "aas"}, {"adp", "dz"},
    {"aue", "ktz"}, {"ayx", "nun"}, {"bgm", "bcg"}, {"bjd", "drl"}, {"ccq", "rki"}, {"cjr", "mom"}, {"cka", "cmr"},
    {"cmk", "xch"}, {"coy", "pij"}, {"cqu", "quh"}, {"drh", "khk"}, {"drw", "prs"}, {"gav", "dev"}, {"gfx", "vaj"},
    {"ggn", "gvr"}, {"gti", "nyc"}, {"guv", "duz"}, {"hrr", "jal"}, {"ibi", "opa"}, {"ilw", "gal"}, {"jeg", "oyb"},
    {"kgc", "tdf"}, {"kgh", "kml"}, {"koj", "kwv"}, {"krm", "bmf"}, {"ktr", "dtp"}, {"kvs", "gdj"}, {"kwq", "yam"},
    {"kxe", "tvd"}, {"kzj", "dtp"}, {"kzt", "dtp"}, {"lii", "raq"}, {"lmm", "rmx"}, {"meg", "cir"}, {"mst", "mry"},
    {"mwj", "vaj"}, {"myt", "mry"}, {"nad", "xny"}, {"ncp", "kdz"}, {"nnx", "ngv"}, {"nts", "pij"}, {"oun", "vaj"},
    {"pcr", "adx"}, {"pmc", "huw"}, {"pmu", "phr"}, {"ppa", "bfy"}, {"ppr", "lcq"}, {"pry", "prt"}, {"puz", "pub"},
    {"sca", "hle"}, {"skk", "oyb"}, {"tdu", "dtp"}, {"thc", "tpo"}, {"thx", "oyk"}, {"tie", "ras"}, {"tkk", "twm"},
    {"tlw", "weo"}, {"tmp", "tyj"}, {"tne", "kak"}, {"tnf", "prs"}, {"tsf", "taj"}, {"uok", "ema"}, {"xba", "cax"},
    {"xia", "acn"}, {"xkh", "waw"}, {"xsj", "suj"}, {"ybd", "rki"}, {"yma", "lrr"}, {"ymt", "mtm"}, {"yos", "zom"},
    {"yuu", "yug"},
}};

std::string joined(const Locale& locale, char separator) {
  std::string text = locale.languageCode;
  // Separators are added only before parts that are present: "zh" with region "TW" and no script
  // gives "zh_TW", never "zh__TW".
  for (const std::string* part : {&locale.scriptCode, &locale.countryCode}) {
    if (part->empty()) continue;
    text += separator;
    text += *part;
  }
  return text;
}

}  // namespace

std::string canonicalLanguageCode(std::string_view code) {
  // The match is exact and minds case, so "IW" comes back unchanged. A replacement is not looked
  // up again, so an entry must name the final code directly.
  const auto found = std::find_if(kDeprecatedLanguages.begin(), kDeprecatedLanguages.end(),
                                  [&](const auto& entry) { return entry.first == code; });
  // Copying into a string frees the result from the buffer behind the caller's view.
  return std::string(found == kDeprecatedLanguages.end() ? code : found->second);
}

// The qualified name is needed: inside the member, the plain name finds this method, which takes
// no argument.
std::string Locale::canonicalLanguageCode() const { return quantorium::canonicalLanguageCode(languageCode); }

std::string Locale::toString() const { return joined(*this, '_'); }

std::string Locale::toLanguageTag() const { return joined(*this, '-'); }

}  // namespace quantorium
