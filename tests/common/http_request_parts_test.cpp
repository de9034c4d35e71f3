/*
 * Tests the helpers that pull a named cookie, a form field, a bearer token and a login password
 * out of raw request text. Every malformed, mistyped or oversized input is expected to give empty
 * text rather than an error.
 */
#include "common/http_request_parts.h"

#include <gtest/gtest.h>

namespace vkt {
namespace {

TEST(HttpRequestParts, CookiesFormsBearersAndLoginBodies) {
  struct Case {
    const char* header;
    const char* cookie;
  } cookies[] = {
      {"vkt_session=abc", "abc"},
      {"a=1; vkt_session=abc; b=2", "abc"},
      {"  vkt_session = \"abc\" ", "abc"},
      {"xvkt_session=abc", ""},
      {"vkt_session=a b", ""},
      {"vkt_session", ""},
      {"", ""},
  };
  for (const Case& c : cookies) EXPECT_EQ(CookieValue(c.header, "vkt_session"), c.cookie) << c.header;
  // One byte past kMaxSecretLength is enough to make the value empty rather than cut short.
  EXPECT_EQ(CookieValue("vkt_session=" + std::string(kMaxSecretLength + 1, 'a'), "vkt_session"), "");

  // '%2B' decodes to '+' and '+' to a space, giving "a+b c".
  EXPECT_EQ(FormField("password=a%2Bb+c&x=1", "password"), "a+b c");
  // Field names are percent-decoded before matching, so "pass%77ord" is found as the field.
  EXPECT_EQ(FormField("x=1&pass%77ord=z", "password"), "z");
  EXPECT_EQ(FormField("password=%zz", "password"), "");
  EXPECT_EQ(FormField("password=%4", "password"), "");
  EXPECT_EQ(FormField("passwordx=1", "password"), "");

  EXPECT_EQ(BearerToken("Bearer abc"), "abc");
  // The scheme word is matched regardless of case, surrounding spaces are trimmed, and a control
  // byte in the token makes it empty.
  EXPECT_EQ(BearerToken("bEaReR   abc  "), "abc");
  EXPECT_EQ(BearerToken("Basic abc"), "");
  EXPECT_EQ(BearerToken("Bearer "), "");
  EXPECT_EQ(BearerToken("Bearer a\x01" "b"), "");

  EXPECT_EQ(LoginPassword("application/json", R"({"password":"Zajezdnia-77"})"), "Zajezdnia-77");
  // Parameters after the media type are ignored when choosing JSON, but a password that is not a
  // JSON string gives empty text.
  EXPECT_EQ(LoginPassword("application/json; charset=utf-8", R"({"password":7})"), "");
  EXPECT_EQ(LoginPassword("application/json", "{"), "");
  EXPECT_EQ(LoginPassword("application/x-www-form-urlencoded", "password=Zajezdnia-77"), "Zajezdnia-77");
  EXPECT_EQ(LoginPassword("", "password=" + std::string(kMaxSecretLength + 1, 'a')), "");
}

}  // namespace
}  // namespace vkt
