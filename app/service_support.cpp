// The path scope the host's services share.
#include "service_support.hpp"

namespace fs = std::filesystem;

namespace brisel::app {
namespace {

// Compares whole components, so /home/al does not cover /home/alice/x as a text prefix would. The
// folder itself counts as under it. Both paths must be normalized.
bool under(const fs::path& dir, const fs::path& p) {
  auto d = dir.begin(), q = p.begin();
  for (; d != dir.end(); ++d, ++q) {
    if (q == p.end() || *d != *q) return false;
  }
  return true;
}

}  // namespace

// Admission and check both pass through here, so a link and its target become one entry.
// `weakly_canonical` accepts a file that does not exist yet, as a save target may not; if the disk
// cannot be asked, the dots are folded as text.
fs::path PathScope::normalize(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) return p.lexically_normal();
  fs::path c = fs::weakly_canonical(abs, ec);
  return ec ? abs.lexically_normal() : c;
}

void PathScope::admit_read(const fs::path& p, bool recursive) {
  std::lock_guard<std::mutex> g(mu_);
  (recursive ? read_dirs_ : read_files_).insert(normalize(p));
}

void PathScope::admit_write(const fs::path& p) {
  std::lock_guard<std::mutex> g(mu_);
  write_files_.insert(normalize(p));
}

void PathScope::mark_written(const fs::path& p) {
  std::lock_guard<std::mutex> g(mu_);
  written_.insert(normalize(p));
}

bool PathScope::can_read(const fs::path& p) const {
  // Normalizing reads the disk, so it is done before the lock is taken.
  const fs::path n = normalize(p);
  {
    std::lock_guard<std::mutex> g(mu_);
    // A path admitted for writing, or already written, can also be read back.
    if (read_files_.count(n) || write_files_.count(n) || written_.count(n)) return true;
    for (const auto& d : read_dirs_) {
      if (under(d, n)) return true;
    }
  }
  // The encrypted exports the back end wrote, so the page can save a copy
  // where the user chooses: only that folder's export files, no link.
  const std::string name = paths::path_text(n.filename());
  // `n` has its links resolved, so a link leading out of the folder fails on the parent. The last
  // test looks at `p` as given and refuses a link to another export.
  return n.parent_path() == normalize(paths::resolve_data_dir() / "exports") && name.starts_with("brisel-export-") &&
         name.ends_with(".briselexp") && fs::is_regular_file(fs::symlink_status(p));
}

// Matches single files only. `mark_written` alone does not make a path writable.
bool PathScope::can_write(const fs::path& p) const {
  const fs::path n = normalize(p);
  std::lock_guard<std::mutex> g(mu_);
  return write_files_.count(n) > 0;
}

// Being chosen or dropped is not enough here; those paths are readable only.
bool PathScope::can_open(const fs::path& p) const {
  const fs::path n = normalize(p);
  {
    std::lock_guard<std::mutex> g(mu_);
    if (written_.count(n)) return true;
  }
  const std::string name = paths::path_text(n.filename());
  // Judged on the resolved path: a link in the temporary folder to a file elsewhere has another
  // parent and is refused.
  return n.parent_path() == normalize(paths::temp_dir()) && name.starts_with("brisel-connect-") &&
         name.ends_with(".rdp") && fs::is_regular_file(n);
}

}  // namespace brisel::app
