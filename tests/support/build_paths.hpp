#pragma once
// Where the test programs and benchmarks find the source tree and the helper
// programs the build makes. The configure step writes them, one
// "name=value" line each, to test_paths.txt at the top of the build folder;
// a program finds that file beside itself or in a folder above. The paths
// are read at run time rather than compiled in, so no object depends on the
// folder the clone lives in and a clone elsewhere (CI) reuses the compiler
// cache.

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

namespace brisel::test {

namespace detail {

inline std::map<std::string, std::string, std::less<>> load_build_paths() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::runtime_error("test paths: cannot tell where this program is: " + ec.message());
  for (auto dir = exe.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    std::ifstream in(dir / "test_paths.txt");
    if (in) {
      std::map<std::string, std::string, std::less<>> paths;
      for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) paths.emplace(line.substr(0, eq), line.substr(eq + 1));
      }
      return paths;
    }
    if (dir == dir.root_path()) break;
  }
  throw std::runtime_error("test paths: no test_paths.txt beside " + exe.string() + " or above it");
}

}  // namespace detail

// The path recorded under `name`: "project_dir" (the source tree),
// "tests_dir" (its tests/ folder), "frontend_dist", "fixture_dist", or a
// helper program by its target name ("brisel-invoke", "shipped_http_probe" …).
inline const std::string& build_path(std::string_view name) {
  static const auto paths = detail::load_build_paths();
  const auto it = paths.find(name);
  if (it == paths.end()) throw std::runtime_error("test paths: test_paths.txt names no " + std::string(name));
  return it->second;
}

inline std::filesystem::path project_dir() { return build_path("project_dir"); }
inline std::filesystem::path tests_dir() { return build_path("tests_dir"); }
inline std::filesystem::path test_data_dir() { return tests_dir() / "data"; }
inline const std::string& invoke_bin() { return build_path("brisel-invoke"); }

}  // namespace brisel::test
