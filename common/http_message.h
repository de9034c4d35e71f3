// One HTTP request as the programs' web servers hand it to a route, and the answer the route
// fills in. Header names match without regard to case; a file of a multipart upload arrives
// already stored on disk, never in memory.
// A request and its answer belong to the one thread that serves them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vkt {

struct UploadedFile {
  std::string field;
  std::string filename;          // as the client named it: untrusted
  std::filesystem::path stored;  // the spool file holding its bytes
  uint64_t size = 0;
};

struct HttpRequest {
  std::string method;
  std::string path;  // without the query
  std::string remoteAddress;
  bool tls = false;
  std::vector<std::pair<std::string, std::string>> headers;
  std::map<std::string, std::string> params;  // the query's arguments
  std::vector<std::string> matches;           // the route's captures; [0] is the whole path
  std::string body;                           // all but multipart uploads
  std::vector<UploadedFile> files;            // multipart uploads

  // The first header of that name; empty when absent.
  std::string Header(std::string_view name) const;
  bool HasParam(const std::string& name) const { return params.contains(name); }
  std::string Param(const std::string& name) const {
    const auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
  }
  bool IsMultipart() const { return Header("Content-Type").starts_with("multipart/form-data"); }
};

struct HttpResponse {
  int status = 200;
  std::string body;
  std::string contentType;
  std::vector<std::pair<std::string, std::string>> headers;

  void SetHeader(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }
  void SetContent(std::string content, std::string type) {
    body = std::move(content);
    contentType = std::move(type);
  }
  void Redirect(const std::string& to, int code = 302) {
    status = code;
    SetHeader("Location", to);
  }
};

}  // namespace vkt
