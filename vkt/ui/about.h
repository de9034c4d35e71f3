// TAboutBox and the splash screen TForm2: the texts the page shows for them.
// Main thread only.
#pragma once

#include <string>

namespace vkt {

struct TAboutBox {
  std::string caption = "O programie...";
  std::string ProductName;
  std::string Version;
  std::string Copyright;
  bool visible = false;
};

struct TForm2 {
  std::string caption = "Form2";
  std::string title;  // the product line drawn on the picture
  bool visible = false;
};

// The about box as the main window's "O programie" command creates it.
TAboutBox MakeAboutBox(const std::string& title, const std::string& version);
TForm2 MakeSplash(const std::string& title);

}  // namespace vkt
