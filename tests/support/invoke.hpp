#pragma once
// brisel-invoke as a separate process: request lines on standard input, one
// answer line each on standard output, with an environment of the test's
// choosing (variables set or removed for that process only).
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/test_vault.hpp"
#include "support/build_paths.hpp"

namespace brisel::test {

struct InvokeRun {
  int exit_code;
  std::string out;
  std::string err;
};

// One request line: {"cmd": …, "args": …}.
inline std::string request(const std::string& cmd, const nlohmann::json& a = nlohmann::json::object()) {
  return nlohmann::json{{"cmd", cmd}, {"args", a}}.dump() + "\n";
}

// `env` entries "NAME=value" set a variable, "-NAME" removes one.
inline InvokeRun invoke(const fs::path& data_dir, const std::string& lines, const std::vector<std::string>& env = {}) {
  const fs::path in = data_dir.parent_path() / (data_dir.filename().string() + ".in");
  const fs::path out = data_dir.parent_path() / (data_dir.filename().string() + ".out");
  const fs::path err = data_dir.parent_path() / (data_dir.filename().string() + ".err");
  write_file(in, lines);
  // env takes its options (the removals) before the first assignment.
  std::string prefix = "env";
  for (const auto& e : env) {
    if (e.starts_with("-")) prefix += " -u '" + e.substr(1) + "'";
  }
  for (const auto& e : env) {
    if (!e.starts_with("-")) prefix += " '" + e + "'";
  }
  const std::string cmd = prefix + " '" + invoke_bin() + "' --data-dir '" + data_dir.string() + "' < '" + in.string() +
                          "' > '" + out.string() + "' 2> '" + err.string() + "'";
  const int rc = std::system(cmd.c_str());
  InvokeRun r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, read_file(out), read_file(err)};
  fs::remove(in);
  fs::remove(out);
  fs::remove(err);
  return r;
}

inline std::vector<nlohmann::json> answers(const std::string& out) {
  std::vector<nlohmann::json> v;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) v.push_back(nlohmann::json::parse(line));
  return v;
}

}  // namespace brisel::test
