/*
 * Tests that MakerWebLink and SupportMailLink return a link only for a plain http(s) address or a
 * plain mail address, and an empty string for anything else.
 */
#include "vkt/ui/help_links.h"

#include <gtest/gtest.h>

namespace vkt::testing {
namespace {

TEST(HelpLinks, OnlyPlainWebAndMailAddressesBecomeLinks) {
  struct Case {
    const char* web;
    const char* expected;
  };
  for (const Case& c : {Case{"https://depot.example.org/help", "https://depot.example.org/help"},
                        Case{"http://10.0.0.5/", "http://10.0.0.5/"}, Case{"", ""},
                        Case{"javascript:alert(1)", ""}, Case{"file:///etc/passwd", ""},
                        Case{"https://a.org/\" onclick=\"x", ""}, Case{"https://a.org/ x", ""}})
    EXPECT_EQ(MakerWebLink(c.web), c.expected) << c.web;

  // The version goes into the subject, with the space encoded as %20.
  EXPECT_EQ(SupportMailLink("it@depot.example.org", "2.0.0.1"), "mailto:it@depot.example.org?subject=VKT%202.0.0.1");
  // Rejected: empty, no '@', an empty part on either side, a query, a line break, or a scheme in
  // front.
  for (const char* mail : {"", "nobody", "@depot.org", "it@", "it@depot.org?cc=x@y.org", "it@depot.org\r\nBcc: x",
                           "javascript:x@y"})
    EXPECT_EQ(SupportMailLink(mail, "2.0.0.1"), "") << mail;
}

}  // namespace
}  // namespace vkt::testing
