/*
 * Runs the password dialog. ShowDialog sets the mode and its label and disables the window.
 * OKBtnClick shortens the entry, asks the hooks about it, and then either moves to the next mode
 * or closes. Close enables the window again. The new password is kept only between the ask-new and
 * confirm steps, and it is cleared on every show and close.
 */
#include "vkt/ui/passw.h"

#include "vkt/core/texts.h"

namespace vkt {

// Counts characters by their UTF-8 lead bytes. Continuation bytes (10xxxxxx) are skipped, so a
// multi-byte character is never split.
std::string PasswordFieldText(const std::string& typed) {
  int chars = 0;
  for (size_t i = 0; i < typed.size(); ++i) {
    if ((static_cast<unsigned char>(typed[i]) & 0xC0) == 0x80) continue;
    // The test is true at the lead byte of the 21st character, so the cut falls just before it. An
    // entry of 25 ASCII letters keeps its first 20.
    if (chars++ == TPasswordDlg::kMaxLength) return typed.substr(0, i);
  }
  return typed;
}

int TPasswordDlg::LabelText(uint8_t m) {
  switch (m) {
    case kAskCurrent: return text::kEnterCurrentPassword;
    case kAskNew: return text::kEnterNewPassword;
    case kConfirmNew: return text::kRepeatNewPassword;
    default: return text::kEnterServicePassword;
  }
}

void TPasswordDlg::ShowDialog(uint8_t m) {
  mode = m;
  Label1 = hooks_.text(LabelText(mode));
  newPassword_.clear();
  keepEntry = false;
  visible = true;
  if (hooks_.enableWindow) hooks_.enableWindow(false);
}

void TPasswordDlg::Close() {
  visible = false;
  keepEntry = false;
  newPassword_.clear();
  if (hooks_.enableWindow) hooks_.enableWindow(true);
}

void TPasswordDlg::OKBtnClick(const std::string& typed) {
  if (!visible) return;
  const std::string entry = PasswordFieldText(typed);
  bool keepOpen = false;
  keepEntry = false;
  const bool matched = hooks_.matches(entry);
  // The hooks check every entry, but a refusal counts only in the login and ask-current steps.
  // There the dialog stays open and keeps the entry.
  if (!matched && (mode == kLogin || mode == kAskCurrent)) {
    keepEntry = true;
    hooks_.message(hooks_.text(text::kWrongPassword), hooks_.text(text::kError), Icon::kError);
    keepOpen = true;
  }
  switch (mode) {
    case kLogin:
      if (matched) hooks_.serviceOn();
      break;
    case kAskCurrent:
      if (matched) {
        mode = kAskNew;
        Label1 = hooks_.text(LabelText(mode));
        keepOpen = true;
      }
      break;
    case kAskNew:
      // Any entry, even an empty one, becomes the pending new password; only the confirm step
      // compares it.
      mode = kConfirmNew;
      Label1 = hooks_.text(LabelText(mode));
      keepOpen = true;
      newPassword_ = entry;
      break;
    case kConfirmNew:
      // A mismatch shows the error and closes the dialog. Close clears the pending password, so
      // the change starts again from the current password.
      if (entry == newPassword_) {
        // Failures of the save are reported by the configuration itself.
        hooks_.storePassword(entry);
        hooks_.message(hooks_.text(text::kPasswordChanged), "VKT", Icon::kInformation);
      } else {
        hooks_.message(hooks_.text(text::kWrongPassword), hooks_.text(text::kError), Icon::kError);
      }
      break;
    default:
      break;
  }
  if (!keepOpen) Close();
}

}  // namespace vkt
