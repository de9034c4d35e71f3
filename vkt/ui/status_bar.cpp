/*
 * Builds the nine status panels from the bar's state. Panel 0 shows the hint, panels 1 to 4 copy
 * the bar's texts and widths, and panels 5 to 7 are colour indicators.
 */
#include "vkt/ui/status_bar.h"

#include "vkt/ui/window_state.h"
#include "vkt/ui/canvas.h"

namespace vkt {

std::array<TStatusPanel, kStatusPanels> StatusPanels(const TStatusBar& bar, const std::string& applicationHint,
                                                     int first, int second, int cntRec) {
  static constexpr int kDesignWidths[5] = {-1, 0, 150, 100, 50};
  std::array<TStatusPanel, kStatusPanels> p;
  p[0] = {applicationHint, -1, std::nullopt, "Opis operacji"};
  p[1].hint = "Wersja Windows";
  p[2].hint = "Aktualny lokalny czas";
  p[3].hint = "Czas pracy OS";
  p[4].hint = "Czas pracy VKT";
  for (int i = 1; i <= 4; ++i) {
    p[i].text = bar.text[i];
    // A width of zero or less falls back to the design width; panel 2 at width 0 becomes 150.
    p[i].width = bar.width[i] > 0 ? bar.width[i] : kDesignWidths[i];
  }
  // The location panel starts in the bar's own colour.
  p[5] = {"", 7, FromPlatformColour(bar.locationColour ? bar.locationColour : bar.background),
          "Łączność VOZI\n Kolory:\n Biały - Brak połączenia\n Czerwony - przesłano pakiet danych\n Zielony - przesłano "
          "pakiet danych.\n Pozostało: " +
              std::to_string(first) + " oraz " + std::to_string(second) + " rekordów.\n Zakres: 0-" +
              std::to_string(cntRec)};
  // Unlike the location panel, these two indicators take their stored colours as they are, zero
  // included.
  p[6] = {"", 7, FromPlatformColour(bar.externTableColour),
          "Łączność ExtTable\n Kolory:\n Biały, Czarny - Brak połączenia\n Żółty - przesłano pakiet danych\n Niebieski - "
          "przesłano pakiet danych."};
  p[7] = {"", 7, FromPlatformColour(bar.terminalColour), "Pakiet TerminalKBX"};
  // The last panel has a width of 50 and no text, colour or hint.
  p[8] = {"", 50, std::nullopt, ""};
  return p;
}

}  // namespace vkt
