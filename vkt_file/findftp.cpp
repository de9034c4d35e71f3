/*
 * Searches an FTP server for folders and files through the client's listings. FindFtpFiles first
 * gathers the folders to read: the start folder, and with depth -1 every subfolder that
 * FindFtpDirs finds. It then lists each of those folders for matching files. SearchDirs appends a
 * folder's matching subfolders before it descends into each of them. A false result only marks the
 * list as incomplete, and whatever could be read stays in it.
 */
#include "vkt_file/findftp.h"

#include "common/find.h"

namespace vkt {
namespace {

// A server that shows an endless tree (a loop through a link it reports as a folder) must not
// make the search endless.
constexpr int kMaxLevels = 64;

bool SearchDirs(FtpClient& client, const std::string& folder, const std::string& mask,
                std::vector<std::string>& list, int depth, int level) {
  if (!client.Connected()) return false;
  auto items = client.List(folder);  // changes into the folder first
  if (!items) return false;
  std::vector<std::string> found;
  for (const auto& item : *items)
    if (item.kind == FtpItemKind::kFolder && MatchesMask(item.name, mask)) found.push_back(FtpJoin(folder, item.name));
  list.insert(list.end(), found.begin(), found.end());
  if (depth != -1) return true;
  // At the depth limit the subfolders found here are listed but not entered, so the result counts
  // as complete only when there were none.
  if (level >= kMaxLevels) return found.empty();
  bool complete = true;
  // complete is tested after the call, so a failed branch still lets its remaining siblings be
  // searched.
  for (const auto& sub : found) complete = SearchDirs(client, sub, mask, list, depth, level + 1) && complete;
  return complete;
}

}  // namespace

std::string FtpJoin(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

bool FindFtpDirs(FtpClient& client, const std::string& folder, const std::string& mask,
                 std::vector<std::string>& list, bool clear, int depth) {
  if (!client.Connected()) return false;
  if (clear) list.clear();
  return SearchDirs(client, folder, mask, list, depth, 0);
}

bool FindFtpFiles(FtpClient& client, std::string folder, const std::string& mask,
                  std::vector<FtpFoundFile>& list, bool clear, int depth) {
  if (!client.Connected()) return false;
  // A trailing slash is dropped except on the root, so "/in/" becomes "/in" and FtpJoin adds no
  // doubled slash.
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (clear) list.clear();
  std::vector<std::string> folders{folder};
  bool complete = true;
  if (depth == -1) complete = FindFtpDirs(client, folder, "*", folders, false, -1);
  for (const auto& f : folders) {
    auto items = client.List(f);  // changes into the folder first
    if (!items) {
      complete = false;
      continue;
    }
    for (const auto& item : *items)
      if (item.kind == FtpItemKind::kFile && MatchesMask(item.name, mask))
        list.push_back({FtpJoin(f, item.name), TFileInfoFtp{item.modified}});
  }
  return complete;
}

}  // namespace vkt
