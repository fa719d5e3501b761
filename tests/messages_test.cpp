// How messages show the names they report, and what makes standard input
// look like an audio file rather than raw samples.

#include <cstring>
#include <string>

#include "driver/container_format.h"
#include "driver/shown_name.h"
#include "gtest/gtest.h"

namespace {

std::string Shown(const std::string& name, size_t size = kShownNameSize) {
  std::string buffer(size, '?');
  return ShowName(name.c_str(), &buffer[0], size);
}

TEST(ShowName, EscapesControlBytesAndInvalidUtf8Only) {
  const struct {
    const char* name;
    const char* shown;
  } cases[] = {
      {"out.tga", "out.tga"},
      {"a\nb.tga", "a\\x0ab.tga"},                                       // would split the message
      {"\x1b[2J.tga", "\\x1b[2J.tga"},                                   // would drive the terminal
      {"del\x7f", "del\\x7f"},                                           // DEL
      {"caf\xc3\xa9.tga", "caf\xc3\xa9.tga"},                            // valid UTF-8 stays
      {"\xe2\x82\xac\xf0\x9f\x8e\xb5", "\xe2\x82\xac\xf0\x9f\x8e\xb5"},  // 3 and 4 bytes
      {"\xff.tga", "\\xff.tga"},                                         // never valid
      {"\xc3", "\\xc3"},                                                 // cut short by the end
      {"\xe2\x82.tga", "\\xe2\\x82.tga"},            // cut short by another byte
      {"\xc0\xaf", "\\xc0\\xaf"},                    // overlong '/'
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
      {"\xc2\x9b", "\\xc2\\x9b"},                    // U+009B, a control character
      {"C:\\music\\take 1.tga", "C:\\music\\take 1.tga"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(Shown(c.name), c.shown);
  }
}

TEST(ShowName, LongNameIsCutWithinTheBuffer) {
  const std::string name(5000, '\n');
  const std::string shown = Shown(name, 64);
  EXPECT_LT(shown.size(), 64u);
  EXPECT_EQ(shown.substr(shown.size() - 3), "...");
  EXPECT_EQ(shown.substr(0, 8), "\\x0a\\x0a");
  EXPECT_EQ(Shown(std::string(4096, '\n')).size(), 4 * 4096u) << "a whole path fits";
}

TEST(ContainerFormatOf, KnowsTheSignaturesOfAudioFiles) {
  const struct {
    std::string start;
    const char* format;  // null: raw samples as far as it can tell
  } cases[] = {
      {std::string("RIFF\x24\x08\0\0WAVEfmt ", 16), "WAV"},
      {std::string("RIFX\0\0\x08\x24WAVEfmt ", 16), "WAV"},
      {std::string("RF64\xff\xff\xff\xffWAVEds64", 16), "WAV"},
      {std::string("RIFF\x24\x08\0\0AVI LIST", 16), nullptr},  // a RIFF file, not audio
      {std::string("FORM\0\0\0\x2e"
                   "AIFFCOMM",
                   16),
       "AIFF"},
      {std::string("FORM\0\0\0\x2e"
                   "AIFCFVER",
                   16),
       "AIFF"},
      {std::string("fLaC\0\0\0\x22", 8), "FLAC"},
      {std::string("OggS\0\x02", 6), "Ogg"},
      {std::string("caff\0\x01", 6), "CAF"},
      {std::string("ID3\x04\0", 5), "MP3"},
      {std::string("RIFF\x24\x08\0\0WAV", 11), nullptr},  // too short for the form type
      {"fLa", nullptr},
      {std::string("\0\0\x10\x27\xf0\xd8", 6), nullptr},  // samples 0, 10000, -10000
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    const char* format =
        ContainerFormatOf(reinterpret_cast<const unsigned char*>(c.start.data()), c.start.size());
    if (c.format == nullptr) {
      EXPECT_EQ(format, nullptr) << format;
    } else {
      ASSERT_NE(format, nullptr);
      EXPECT_STREQ(format, c.format);
    }
  }
}

}  // namespace
