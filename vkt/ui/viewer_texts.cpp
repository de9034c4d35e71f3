/*
 * ViewerTexts looks a text number up in the chosen loaded language, or falls back to the server's
 * function while nothing is chosen. Shown swaps the server-language head of a composed text for
 * the viewer's.
 */
#include "vkt/ui/viewer_texts.h"

#include "vkt/core/jezyk.h"

namespace vkt {

ViewerTexts::ViewerTexts(std::function<std::string(int)> server, std::string serverLanguage,
                         const LanguageTables* languages)
    : server_(std::move(server)), serverLanguage_(std::move(serverLanguage)), languages_(languages) {}

void ViewerTexts::Choose(const std::string& code) {
  // The code is kept only when tables exist and Find locates it; anything else leaves chosen_
  // empty.
  chosen_ = languages_ && languages_->Find(code) ? code : std::string();
}

std::vector<std::string> ViewerTexts::Codes(const std::string& folder) const {
  return languages_ ? languages_->Codes() : LanguageCodes(folder);
}

std::string ViewerTexts::Text(int n) const {
  const TJezyk* own = languages_ && !chosen_.empty() ? languages_->Find(chosen_) : nullptr;
  // The server function answers whenever there are no tables, no choice, or Find fails.
  return own ? own->Text(n) : server_(n);
}

std::string ViewerTexts::Shown(const std::string& serverText, int n) const {
  if (chosen_.empty()) return serverText;
  const std::string head = server_(n);
  // If the text begins with the server's text n, that head is replaced by the viewer's text n.
  // Example: "Group 3" with head "Group" becomes the viewer's text n followed by " 3". An empty
  // head or no match returns the text unchanged.
  return !head.empty() && serverText.starts_with(head) ? Text(n) + serverText.substr(head.size()) : serverText;
}

}  // namespace vkt
