// The language texts one viewer of the window reads: those of the language it chose from the
// language menu, or, until it chooses, the server's. Log lines never come from here: they stay in
// the language the server started with, as records.
// Main thread only (it is part of the window's viewer state).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vkt {

class LanguageTables;

class ViewerTexts {
 public:
  // server: language text n of the server's language, whose code is serverLanguage; languages:
  // every language of the menu (none: the viewer always reads the server's).
  ViewerTexts(std::function<std::string(int)> server, std::string serverLanguage, const LanguageTables* languages);

  // A code that is not loaded (the empty one too) brings the viewer back to the server's language.
  void Choose(const std::string& code);
  // The viewer's choice (empty: it follows the server's language) and the language it reads.
  const std::string& Chosen() const { return chosen_; }
  const std::string& Language() const { return chosen_.empty() ? serverLanguage_ : chosen_; }
  // The codes of the language menu: the loaded ones, or those in folder when none are.
  std::vector<std::string> Codes(const std::string& folder) const;

  // Language text n as the viewer reads it.
  std::string Text(int n) const;
  std::function<std::string(int)> Source() const {
    return [this](int n) { return Text(n); };
  }
  // A text the server made in its language that begins with language text n (a group tab's
  // caption, the close question), as the viewer reads it.
  std::string Shown(const std::string& serverText, int n) const;

 private:
  std::function<std::string(int)> server_;
  std::string serverLanguage_;
  const LanguageTables* languages_;
  std::string chosen_;
};

}  // namespace vkt
