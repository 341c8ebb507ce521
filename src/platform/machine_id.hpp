#pragma once
// The identifier of this computer, as the phone pairing binds its stored
// secret to it. Sources, the first that can be read wins:
//   1. /etc/machine-id
//   2. /var/lib/dbus/machine-id
//   3. the host name (empty when it cannot be read), "-", the data directory
// The result is trimmed of white space at both ends. It never fails: the last
// source always yields something.
//
// The identifier is no secret (the files are world-readable); it only makes a
// stored value useless on another computer.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brisel::platform {

// The computer's host name as gethostname gives it; none when it cannot be
// read.
std::optional<std::string> host_name();

std::string machine_identifier();
// The same rule over given sources (tests).
std::string machine_identifier_from(const std::vector<std::filesystem::path>& files, const std::string& host_name,
                                    const std::filesystem::path& data_dir);

}  // namespace brisel::platform
