#include "vkt/ui/passw.h"

#include <gtest/gtest.h>

#include <vector>

namespace vkt {
namespace {

class PasswordTest : public ::testing::Test {
 protected:
  PasswordTest()
      : dlg_(TPasswordDlg::Hooks{[](int n) { return "T" + std::to_string(n); },
                                 [this](const std::string& s) { return s == stored_ || s == "KwTrivolen"; },
                                 [this] { ++serviceOn_; },
                                 [this](const std::string& s) {
                                   stored_ = s;
                                   return true;
                                 },
                                 [this](const std::string& text, const std::string& caption, TPasswordDlg::Icon) {
                                   boxes_.push_back(caption + ":" + text);
                                 },
                                 [this](bool e) { windowEnabled_ = e; }}) {}
  std::string stored_ = "Tajne";
  int serviceOn_ = 0;
  bool windowEnabled_ = true;
  std::vector<std::string> boxes_;
  TPasswordDlg dlg_;
};

TEST_F(PasswordTest, LoginStepsByTheTable) {
  struct Case {
    std::string entry;
    bool opens;
  } cases[] = {{"Tajne", true}, {"tajne", false}, {"KwTrivolen", true}, {"", false}};
  for (const auto& c : cases) {
    serviceOn_ = 0;
    boxes_.clear();
    dlg_.ShowDialog(TPasswordDlg::kLogin);
    EXPECT_EQ(dlg_.Label1, "T14");
    EXPECT_FALSE(windowEnabled_);
    dlg_.OKBtnClick(c.entry);
    EXPECT_EQ(serviceOn_, c.opens ? 1 : 0) << c.entry;
    EXPECT_EQ(dlg_.visible, !c.opens) << c.entry;
    EXPECT_EQ(dlg_.keepEntry, !c.opens);
    EXPECT_EQ(boxes_, c.opens ? std::vector<std::string>{} : std::vector<std::string>{"T16:T15"});
    dlg_.CancelBtnClick();
    EXPECT_TRUE(windowEnabled_);
  }
}

TEST_F(PasswordTest, ChangeTakesThreeStepsAndStoresOnlyAMatchingConfirmation) {
  dlg_.ShowDialog(TPasswordDlg::kAskCurrent);
  EXPECT_EQ(dlg_.Label1, "T13");
  dlg_.OKBtnClick("wrong");
  EXPECT_EQ(dlg_.mode, TPasswordDlg::kAskCurrent);
  dlg_.OKBtnClick("KwTrivolen");  // the master password passes too
  EXPECT_EQ(dlg_.mode, TPasswordDlg::kAskNew);
  EXPECT_EQ(dlg_.Label1, "T17");
  dlg_.OKBtnClick("Nowe");
  EXPECT_EQ(dlg_.Label1, "T18");
  dlg_.OKBtnClick("Inne");
  EXPECT_FALSE(dlg_.visible);
  EXPECT_EQ(stored_, "Tajne");
  EXPECT_EQ(boxes_.back(), "T16:T15");

  dlg_.ShowDialog(TPasswordDlg::kAskCurrent);
  dlg_.OKBtnClick("Tajne");
  dlg_.OKBtnClick("");  // an empty new password is taken
  dlg_.OKBtnClick("");
  EXPECT_EQ(stored_, "");
  EXPECT_EQ(boxes_.back(), "VKT:T19");
  EXPECT_FALSE(dlg_.visible);
  dlg_.ShowDialog(TPasswordDlg::kLogin);
  dlg_.OKBtnClick("");
  EXPECT_EQ(serviceOn_, 1);
}

TEST_F(PasswordTest, TheFieldHoldsTwentyCharacters) {
  EXPECT_EQ(PasswordFieldText(std::string(25, 'a')), std::string(20, 'a'));
  EXPECT_EQ(PasswordFieldText("ąąąąąąąąąąąąąąąąąąąąą"), "ąąąąąąąąąąąąąąąąąąąą");
  stored_ = std::string(21, 'x');
  dlg_.ShowDialog(TPasswordDlg::kLogin);
  dlg_.OKBtnClick(stored_);  // cannot be typed whole
  EXPECT_EQ(serviceOn_, 0);
  dlg_.OKBtnClick("KwTrivolen");
  EXPECT_EQ(serviceOn_, 1);
}

}  // namespace
}  // namespace vkt
