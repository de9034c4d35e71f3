#include "vkt_file/ftp_listing.h"

#include <gtest/gtest.h>

#include "vkt_file/ftp_url.h"

namespace vkt {
namespace {

const std::time_t kToday = UtcSeconds(2024, 6, 15, 12, 0, 0);

struct LineCase {
  const char* line;
  const char* name;
  FtpItemKind kind;
  long long size;
  std::time_t modified;
};

TEST(FtpListingTest, ReadsUnixAndDosLines) {
  const LineCase cases[] = {
      {"-rw-r--r--   1 owner    group        1234 Jan 31 14:15 report.txt", "report.txt", FtpItemKind::kFile, 1234,
       UtcSeconds(2024, 1, 31, 14, 15, 0)},
      // A date ahead of today without a year belongs to last year.
      {"-rw-r--r--   1 owner    group           7 Dec 24 08:00 xmas.txt", "xmas.txt", FtpItemKind::kFile, 7,
       UtcSeconds(2023, 12, 24, 8, 0, 0)},
      {"drwxr-xr-x   2 owner    group        4096 Mar  5  2021 old dir", "old dir", FtpItemKind::kFolder, 4096,
       UtcSeconds(2021, 3, 5, 0, 0, 0)},
      {"-rw-r--r-- 1 ftp 55 Feb 02 2022 nogroup.bin", "nogroup.bin", FtpItemKind::kFile, 55,
       UtcSeconds(2022, 2, 2, 0, 0, 0)},
      {"lrwxrwxrwx   1 owner    group          11 Jan 31 14:15 link -> target", "link", FtpItemKind::kOther, 11,
       UtcSeconds(2024, 1, 31, 14, 15, 0)},
      {"01-31-24  02:15PM       <DIR>          Folder Name", "Folder Name", FtpItemKind::kFolder, -1,
       UtcSeconds(2024, 1, 31, 14, 15, 0)},
      {"12-01-1999  12:05AM            1,234 old.TXT", "old.TXT", FtpItemKind::kFile, 1234,
       UtcSeconds(1999, 12, 1, 0, 5, 0)},
      {"06-10-2024  23:59                 0 empty", "empty", FtpItemKind::kFile, 0, UtcSeconds(2024, 6, 10, 23, 59, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto items = ParseFtpListing(c.line, FtpListingFormat::kList, kToday);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].name, c.name);
    EXPECT_EQ(items[0].kind, c.kind);
    EXPECT_EQ(items[0].size, c.size);
    EXPECT_EQ(items[0].modified, c.modified);
  }
}

TEST(FtpListingTest, ReadsMlsdFacts) {
  auto items = ParseFtpListing(
      "Type=file;Size=10;Modify=20240131141516.123; a file.txt\r\n"
      "type=dir;modify=20230101000000; sub\r\n"
      "type=cdir; .\r\n"
      "type=OS.unix=slink:/x;size=3; ln\r\n"
      "garbage without facts\r\n",
      FtpListingFormat::kMlsd, kToday);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].name, "a file.txt");
  EXPECT_EQ(items[0].kind, FtpItemKind::kFile);
  EXPECT_EQ(items[0].size, 10);
  EXPECT_EQ(items[0].modified, UtcSeconds(2024, 1, 31, 14, 15, 16));
  EXPECT_EQ(items[1].kind, FtpItemKind::kFolder);
  EXPECT_EQ(items[2].kind, FtpItemKind::kOther);
}

TEST(FtpListingTest, DropsNamesThatLeaveTheFolder) {
  const char* list =
      "total 12\r\n"
      "drwxr-xr-x 1 o g 0 Jan 01 2024 .\r\n"
      "drwxr-xr-x 1 o g 0 Jan 01 2024 ..\r\n"
      "-rw-r--r-- 1 o g 5 Jan 01 2024 ../escape.txt\r\n"
      "-rw-r--r-- 1 o g 5 Jan 01 2024 ..\\escape.txt\r\n"
      "-rw-r--r-- 1 o g 5 Jan 01 2024 /etc/passwd\r\n"
      "01-01-24  01:00AM  <DIR> ..\r\n"
      "-rw-r--r-- 1 o g 5 Jan 01 2024 fine.txt\r\n";
  auto items = ParseFtpListing(list, FtpListingFormat::kList, kToday);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, "fine.txt");
  auto mlsd = ParseFtpListing("type=file; ../x\r\ntype=dir; ..\r\ntype=file; a/b\r\ntype=file; \r\n",
                              FtpListingFormat::kMlsd, kToday);
  EXPECT_TRUE(mlsd.empty());
}

TEST(FtpUrlTest, ParsesAddresses) {
  struct Case {
    const char* url;
    const char* user;
    const char* password;
    const char* host;
    int port;
    const char* path;
    bool valid;
  } cases[] = {
      {"ftp://jan:tajne@10.0.0.5:2121/in/data", "jan", "tajne", "10.0.0.5", 2121, "/in/data", true},
      {"ftp://server/out", "", "", "server", 21, "/out", true},
      {"ftp://anna@server:21/", "anna", "", "server", 21, "/", true},
      {"ftp://server", "", "", "server", 21, "/", true},
      {"ftp://server:abc/x", "", "", "server", 21, "/x", false},
      {"ftp://:p@/x", "", "p", "", 21, "/x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    FtpAddress a = ParseFtpUrl(c.url);
    EXPECT_EQ(a.user, c.user);
    EXPECT_EQ(a.password, c.password);
    EXPECT_EQ(a.host, c.host);
    EXPECT_EQ(a.port, c.port);
    EXPECT_EQ(a.path, c.path);
    EXPECT_EQ(a.valid, c.valid);
  }
  EXPECT_TRUE(IsFtpAddress("ftp://x/"));
  EXPECT_FALSE(IsFtpAddress(" ftp://x/"));
  EXPECT_FALSE(IsFtpAddress("FTP://x/"));
}

TEST(FtpUrlTest, MasksPasswords) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Brak katalogu: ftp://jan:tajne@host:21/in", "Brak katalogu: ftp://jan:****@host:21/in"},
      {"ftp://a:b c@d@h/x and ftp://u:v@h2/y", "ftp://a:****@h/x and ftp://u:****@h2/y"},
      {"ftp://anna@host/x", "ftp://anna@host/x"},
      {"no address", "no address"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskFtpPasswords(c.in), c.out);
}

}  // namespace
}  // namespace vkt
