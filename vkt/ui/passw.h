// TPasswordDlg: the password dialog that opens the service mode (mode 1) and changes the stored
// service password in three steps (modes 2 to 4). The typed entry only passes through; the stored
// password is never read back.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vkt {

class TPasswordDlg {
 public:
  static constexpr int kMaxLength = 20;  // characters the edit field takes

  enum Mode : uint8_t { kLogin = 1, kAskCurrent = 2, kAskNew = 3, kConfirmNew = 4 };
  enum class Icon { kInformation, kError };

  struct Hooks {
    std::function<std::string(int)> text;                  // language text n
    std::function<bool(const std::string&)> matches;       // stored or master password
    std::function<void()> serviceOn;                       // the main window's service mode on
    std::function<bool(const std::string&)> storePassword; // stored password := entry, saved
    std::function<void(const std::string& text, const std::string& caption, Icon)> message;
    std::function<void(bool)> enableWindow;
  };

  explicit TPasswordDlg(Hooks hooks) : hooks_(std::move(hooks)) {}

  void ShowDialog(uint8_t mode);
  // OKBtn with the text of the Password field.
  void OKBtnClick(const std::string& entry);
  void CancelBtnClick() { Close(); }
  // The language text Label1 shows in a mode.
  static int LabelText(uint8_t mode);

  bool visible = false;
  std::string Label1;
  uint8_t mode = kLogin;
  // The Password field keeps the entry (after a refused password) or is emptied.
  bool keepEntry = false;

 private:
  void Close();
  Hooks hooks_;
  std::string newPassword_;
};

// The entry as the edit field holds it: at most kMaxLength characters.
std::string PasswordFieldText(const std::string& typed);

}  // namespace vkt
