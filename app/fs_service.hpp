#pragma once
// fs|…: existence, folders, reading whole files or line by line, and the
// writes of the save flows, each within the path scope (reading only what
// the user chose or dropped, writing only where the save dialog answered).
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "service_support.hpp"

namespace brisel::app {

class FileService {
 public:
  FileService(PathScope& scope, ResourceIds& ids) : scope_(scope), ids_(ids) {}

  Result<Json> call(const std::string& key, const std::string& cmd, const Json& args);
  // resources|close of a line reader.
  void close(std::uint32_t rid) { readers_.erase(rid); }

 private:
  PathScope& scope_;
  ResourceIds& ids_;
  std::map<std::uint32_t, std::shared_ptr<std::ifstream>> readers_;
};

}  // namespace brisel::app
