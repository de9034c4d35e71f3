// The files of a multipart/form-data request body, written to a spool folder as they arrive, so
// that an upload costs the server a small buffer however large it is. Bounded in files and bytes;
// spool files that nobody took are removed with the upload.
// The thread that serves the request.
#pragma once

#include <microhttpd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/http_message.h"

namespace vkt {

class HttpUpload {
 public:
  // False from Open when the request is no multipart form or the folder cannot be made.
  HttpUpload(std::filesystem::path folder, size_t maxFiles, uint64_t maxBytes)
      : folder_(std::move(folder)), maxFiles_(maxFiles), maxBytes_(maxBytes) {}
  ~HttpUpload();
  HttpUpload(const HttpUpload&) = delete;
  HttpUpload& operator=(const HttpUpload&) = delete;

  bool Open(MHD_Connection* connection);
  // False once the body broke a bound or could not be stored; the rest is then ignored.
  bool Feed(const char* data, size_t size);
  // Ends the last file; the stored files (the request's to use; left ones are removed later).
  std::vector<UploadedFile> Finish();
  // Why Feed failed: 413 for too much, 400 for a malformed body, 500 for a disk error.
  int FailureStatus() const { return failure_; }

 private:
  static MHD_Result OnPart(void* self, MHD_ValueKind kind, const char* key, const char* filename,
                           const char* contentType, const char* encoding, const char* data, uint64_t offset,
                           size_t size);
  bool Part(const char* key, const char* filename, const char* data, uint64_t offset, size_t size);
  void CloseFile();

  const std::filesystem::path folder_;
  const size_t maxFiles_;
  const uint64_t maxBytes_;
  MHD_PostProcessor* post_ = nullptr;
  std::vector<UploadedFile> files_;
  int fd_ = -1;
  uint64_t bytes_ = 0;
  int failure_ = 0;
};

}  // namespace vkt
