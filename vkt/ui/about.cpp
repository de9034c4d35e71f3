#include "vkt/ui/about.h"

namespace vkt {

TAboutBox MakeAboutBox(const std::string& title, const std::string& version) {
  TAboutBox box;
  box.ProductName = "Product Name: " + title;
  box.Version = "Version: " + version;
  box.Copyright = "Copyright (C) H&Z Sp. - System VKT";
  box.visible = true;
  return box;
}

TForm2 MakeSplash(const std::string& title) {
  TForm2 splash;
  splash.title = title;
  return splash;
}

}  // namespace vkt
