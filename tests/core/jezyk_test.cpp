/*
 * Tests TJezyk, which loads numbered texts from the [VKT] section of a VKT-<code>.lng file stored
 * in code page 1250. It also tests LanguageCodes, which lists the codes found in a folder, and
 * LanguageTables, which keeps every language loaded at once. A last test checks the language files
 * shipped in the source tree against the texts the server uses.
 */
#include "vkt/core/jezyk.h"

#include <gtest/gtest.h>

#include "common/ini.h"
#include "common/text.h"
#include "tests/core/temp_folder.h"

namespace vkt {
namespace {

// The highest language text number the server asks for.
constexpr int kHighestTextUsed = 166;

class JezykTest : public ::testing::Test {
 protected:
  TempFolder dir_;
  void WriteLng(const std::string& code, const std::string& text) {
    // The loader reads code page 1250, so the UTF-8 test text is converted before it is written.
    ASSERT_TRUE(WriteFileAtomic(dir_.path() / ("VKT-" + code + ".lng"), Utf8ToCp1250(text)));
  }
};

TEST_F(JezykTest, CountStopsAtTheFirstMissingOrEmptyMarkedKey) {
  struct Case {
    const char* file;
    int count;
  } cases[] = {
      {"[VKT]\n1=a\n2=b\n3=c\n4=d\n5=e\n7=g\n", 5},
      {"[VKT]\n1=a\n2=<empty>\n3=c\n", 1},
      {"[VKT]\n1=\n2=b\n", 2},  // an empty text still counts
      {"[VKT]\n2=b\n", 0},
      {"[Other]\n1=a\n", 0},
      {"", 0},
  };
  // Count is the run of keys from 1 with no gap. A missing 6 stops it at 5, and a value "<empty>"
  // stops it before its key. An empty value still counts, and a file with no key 1 or no VKT
  // section gives 0.
  for (const auto& c : cases) {
    WriteLng("tst", c.file);
    TJezyk j;
    j.Load("tst", dir_.path());
    EXPECT_EQ(j.Count(), c.count) << c.file;
  }
}

TEST_F(JezykTest, TextsAndPlaceholders) {
  // The section name is lower case here, so it is matched without regard to case.
  std::string file = "[vkt]\n";
  for (int k = 1; k <= 150; ++k) file += std::to_string(k) + "=Tekst żółw " + std::to_string(k) + "\n";
  WriteLng("pol", file);
  TJezyk j;
  j.Load("pol", dir_.path());
  EXPECT_EQ(j.Count(), 150);
  // Text is zero-based while keys start at 1, so Text(0) reads key 1. An index past the count, or
  // a negative one, gives "<Text n+1>".
  EXPECT_EQ(j.Text(0), "Tekst żółw 1");
  EXPECT_EQ(j.Text(149), "Tekst żółw 150");
  EXPECT_EQ(j.Text(150), "<Text 151>");
  EXPECT_EQ(j.Text(200), "<Text 201>");
  EXPECT_EQ(j.Text(-1), "<Text 0>");

  TJezyk missing;
  missing.Load("xyz", dir_.path());
  EXPECT_EQ(missing.Count(), 0);
  EXPECT_EQ(missing.Text(3), "<Text 4>");
}

TEST_F(JezykTest, CodeThatLeadsOutOfTheFolderLoadsNothing) {
  std::filesystem::create_directory(dir_.path() / "lng");
  WriteLng("x", "[VKT]\n1=a\n");
  // None of these codes loads anything, even though VKT-x.lng sits one folder above the one
  // searched.
  for (const char* code : {"../VKT-x", "/etc/passwd", "..", ""}) {
    TJezyk j;
    j.Load(code, dir_.path() / "lng");
    EXPECT_EQ(j.Count(), 0) << code;
  }
}

TEST_F(JezykTest, MenuListsLanguageFilesSortedWithoutPrefixAndExtension) {
  for (const char* name : {"VKT-pol.lng", "VKT-eng.lng", "VKT-deu.lng", "notes.txt", "VKT-pol.bak", "XVKT-cze.lng"})
    ASSERT_TRUE(WriteFileAtomic(dir_.path() / name, "[VKT]\r\n"));
  // Only names beginning with VKT- and ending in .lng count, and the codes come back sorted.
  EXPECT_EQ(LanguageCodes(dir_.path()), (std::vector<std::string>{"deu", "eng", "pol"}));
  // A missing folder gives an empty list rather than an error.
  EXPECT_TRUE(LanguageCodes(dir_.path() / "none").empty());
}

// The shipped files must name every text the server uses, so that no placeholder ever shows.
// Every language of the menu is at hand at once, each with its own texts.
TEST_F(JezykTest, TablesHoldEveryLanguageOfTheMenu) {
  WriteLng("pol", "[VKT]\n1=Serwis\n");
  WriteLng("eng", "[VKT]\n1=Service\n2=Options\n");
  LanguageTables tables;
  tables.Load(dir_.path());
  EXPECT_EQ(tables.Codes(), (std::vector<std::string>{"eng", "pol"}));
  ASSERT_TRUE(tables.Find("eng") && tables.Find("pol"));
  EXPECT_EQ(tables.Find("eng")->Text(1), "Options");
  EXPECT_EQ(tables.Find("pol")->Text(0), "Serwis");
  EXPECT_EQ(tables.Find("pol")->Text(1), "<Text 2>");
  // Find returns null for any code not loaded, including an empty one and one that leads out of
  // the folder.
  for (const char* unknown : {"deu", "", "../pol"}) EXPECT_EQ(tables.Find(unknown), nullptr) << unknown;
}

TEST(ShippedLanguageFiles, HoldEveryUsedTextWithoutGaps) {
  const std::filesystem::path folder = std::filesystem::path(VKT_SOURCE_DIR) / "lng";
  const auto codes = LanguageCodes(folder);
  ASSERT_EQ(codes, (std::vector<std::string>{"eng", "pol"}));
  for (const auto& code : codes) {
    TJezyk j;
    j.Load(code, folder);
    TIniFile file(folder / ("VKT-" + code + ".lng"));
    // Texts are zero-based, so holding text 166 needs a count above 166.
    EXPECT_GT(j.Count(), kHighestTextUsed) << code;
    // Equal sizes mean every key in the section lies inside the gapless run.
    EXPECT_EQ(static_cast<size_t>(j.Count()), file.ReadSection("VKT").size()) << code << ": a gap in the keys";
    for (int n = 0; n < j.Count(); ++n) EXPECT_FALSE(j.Text(n).empty()) << code << " text " << n;
    const std::string raw = *ReadFileBytes(folder / ("VKT-" + code + ".lng"));
    // One line for each text plus the section header, so the file has no blank or extra lines.
    EXPECT_EQ(SplitLines(raw).size(), static_cast<size_t>(j.Count()) + 1);
    EXPECT_EQ(raw.find('\n'), raw.find("\r\n") + 1) << code << ": not CR LF";
  }
  TJezyk pol;
  pol.Load("pol", folder);
  // Index 16 is key 17 of the file.
  EXPECT_EQ(pol.Text(16), "Błąd");
  EXPECT_EQ(pol.Text(32), "RJ1");
}

}  // namespace
}  // namespace vkt
