#include "common/http_upload.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace vkt {

namespace {
constexpr size_t kPostBuffer = 16 * 1024;
}

HttpUpload::~HttpUpload() {
  CloseFile();
  if (post_) MHD_destroy_post_processor(post_);
  std::error_code ec;
  for (const UploadedFile& f : files_) std::filesystem::remove(f.stored, ec);
}

bool HttpUpload::Open(MHD_Connection* connection) {
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  post_ = MHD_create_post_processor(connection, kPostBuffer, &HttpUpload::OnPart, this);
  return post_ != nullptr && std::filesystem::is_directory(folder_, ec);
}

bool HttpUpload::Feed(const char* data, size_t size) {
  if (failure_) return false;
  if (MHD_post_process(post_, data, size) != MHD_YES && !failure_) failure_ = 400;
  return failure_ == 0;
}

std::vector<UploadedFile> HttpUpload::Finish() {
  CloseFile();
  // The files go to the request; whatever its route leaves in the spool is removed with us.
  return files_;
}

MHD_Result HttpUpload::OnPart(void* self, MHD_ValueKind, const char* key, const char* filename, const char*,
                              const char*, const char* data, uint64_t offset, size_t size) {
  return static_cast<HttpUpload*>(self)->Part(key, filename, data, offset, size) ? MHD_YES : MHD_NO;
}

bool HttpUpload::Part(const char* key, const char* filename, const char* data, uint64_t offset, size_t size) {
  if (!filename) return true;  // plain fields carry nothing the routes read
  if (offset == 0) {
    CloseFile();
    if (files_.size() >= maxFiles_) {
      failure_ = 413;
      return false;
    }
    std::string name = (folder_ / ".upload-XXXXXX").string();
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) {
      failure_ = 500;
      return false;
    }
    files_.push_back({key ? key : "", filename, name, 0});
  }
  bytes_ += size;
  if (bytes_ > maxBytes_) {
    failure_ = 413;
    return false;
  }
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd_, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failure_ = 500;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  files_.back().size += size;
  return true;
}

void HttpUpload::CloseFile() {
  if (fd_ < 0) return;
  // An upload is often a report: it must be on the disk before the route renames it into place.
  if (::fdatasync(fd_) != 0 && !failure_) failure_ = 500;
  ::close(fd_);
  fd_ = -1;
}

}  // namespace vkt
