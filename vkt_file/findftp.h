// File and folder search on an FTP server, the counterpart of FindFiles and FindDirs.
// Any thread (no state); the caller must not use the client elsewhere meanwhile.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "vkt_file/ftp_client.h"

namespace vkt {

// The modification date of a listed file, as the server's listing gives it.
struct TFileInfoFtp {
  std::time_t FileDate = 0;
};

struct FtpFoundFile {
  std::string path;
  TFileInfoFtp info;
};

// Files matching mask in folder and, with depth -1, in all its subfolders (0: the folder only).
// Paths are folder + "/" + name ("/" + name in the root). Returns false when the client is not
// connected or some folder could not be entered or listed: the list is then incomplete (the
// folders that could be read are in it all the same).
bool FindFtpFiles(FtpClient& client, std::string folder, const std::string& mask,
                  std::vector<FtpFoundFile>& list, bool clear, int depth);

// Subfolders of folder matching mask and, with depth -1, theirs; a folder's subfolders come
// after all folders of its own level. "." and ".." are never followed, nor links.
bool FindFtpDirs(FtpClient& client, const std::string& folder, const std::string& mask,
                 std::vector<std::string>& list, bool clear, int depth);

// folder + "/" + name, without a doubled "/" in the root.
std::string FtpJoin(const std::string& folder, const std::string& name);

}  // namespace vkt
