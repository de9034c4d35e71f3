#include "vkt/ui/viewer_texts.h"

#include <gtest/gtest.h>

#include "common/ini.h"
#include "common/text.h"
#include "tests/core/temp_folder.h"
#include "vkt/core/jezyk.h"
#include "vkt/core/texts.h"

namespace vkt {
namespace {

// Small language files of their own: the texts' names only give the numbers.
class ViewerTextsTest : public ::testing::Test {
 protected:
  ViewerTextsTest() {
    WriteFileAtomic(dir_.path() / "VKT-pol.lng", Utf8ToCp1250("[VKT]\n1=Wszystkie\n2=Pytanie\n3=\n"));
    WriteFileAtomic(dir_.path() / "VKT-eng.lng", "[VKT]\n1=All groups\n2=Question\n3=Empty\n");
    tables_.Load(dir_.path());
    server_.Load("pol", dir_.path());
  }
  ViewerTexts Texts(const LanguageTables* tables) {
    return ViewerTexts([this](int n) { return server_.Text(n); }, "pol", tables);
  }

  TempFolder dir_;
  LanguageTables tables_;
  TJezyk server_;
};

TEST_F(ViewerTextsTest, AViewerReadsItsChoiceAndOtherwiseTheServersLanguage) {
  struct Case {
    const LanguageTables* tables;
    const char* choice;
    const char* chosen;
    const char* language;
    const char* text0;
  } cases[] = {
      {&tables_, "eng", "eng", "eng", "All groups"},
      {&tables_, "pol", "pol", "pol", "Wszystkie"},
      {&tables_, "", "", "pol", "Wszystkie"},
      {&tables_, "deu", "", "pol", "Wszystkie"},  // not a language of the menu
      {nullptr, "eng", "", "pol", "Wszystkie"},   // no tables: the server's only
  };
  for (const Case& c : cases) {
    ViewerTexts texts = Texts(c.tables);
    texts.Choose(c.choice);
    EXPECT_EQ(texts.Chosen(), c.chosen) << c.choice;
    EXPECT_EQ(texts.Language(), c.language) << c.choice;
    EXPECT_EQ(texts.Text(text::kServiceMenu), c.text0) << c.choice;
    EXPECT_EQ(texts.Source()(text::kServiceMenu), c.text0) << c.choice;
  }
}

// Texts the server made in its own language are read in the viewer's when they begin with the
// language text they were made of; anything else stays as it is.
TEST_F(ViewerTextsTest, ServerTextsBeginningWithALanguageTextAreReadInTheViewers) {
  ViewerTexts texts = Texts(&tables_);
  texts.Choose("eng");
  struct Case {
    std::string serverText;
    int n;
    std::string shown;
  } cases[] = {
      {"Wszystkie (3)", text::kServiceMenu, "All groups (3)"},
      {"Pytanie", text::kOptionsMenu, "Question"},
      {"Gr.3(1)-Linia", text::kServiceMenu, "Gr.3(1)-Linia"},  // made of another text
      // An empty text would begin every text.
      {"Komputer zostanie zrestartowany", text::kChangePassword, "Komputer zostanie zrestartowany"},
  };
  for (const Case& c : cases) EXPECT_EQ(texts.Shown(c.serverText, c.n), c.shown) << c.serverText;
  texts.Choose("");
  EXPECT_EQ(texts.Shown("Wszystkie (3)", text::kServiceMenu), "Wszystkie (3)");
}

}  // namespace
}  // namespace vkt
