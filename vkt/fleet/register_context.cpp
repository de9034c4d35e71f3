/*
 * Helpers over the context's settings and clock: the IrDA switch, the date and time words of local
 * time now, and group-to-position mapping.
 */
#include "vkt/fleet/register_context.h"

#include "common/text.h"
#include "vkt/core/konfiguracja.h"

namespace vkt {

bool RegisterContext::Irda() const { return config.Irda != 0; }

uint16_t RegisterContext::TodayWord() const {
  const std::tm t = LocalTime(Now());
  return DateWord(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

uint16_t RegisterContext::NowTimeWord() const {
  const std::tm t = LocalTime(Now());
  return TimeWord(t.tm_hour, t.tm_min, t.tm_sec);
}

// For example, with FirstGroup 5 and GroupsCount 4, group 8 gives position 4, and groups 4 and 9
// give 0.
int RegisterContext::PositionOf(int group) const {
  const int position = group - config.FirstGroup + 1;
  return position >= 1 && position <= config.GroupsCount ? position : 0;
}

}  // namespace vkt
