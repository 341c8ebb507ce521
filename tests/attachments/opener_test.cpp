// The real opener once: brisel-invoke with a private desktop set-up in which
// a small handler script is the default application for text files.
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "support/invoke.hpp"

namespace brisel::test {
namespace {

// Shared by both runs: the first sets up the vault with it, the second unlocks the same vault.
constexpr const char* kPassword = "Korrekt-Pferd-Batterie-42!";

TEST(RealOpener, OpenAttachmentStartsTheDefaultApplicationOfTheFilesType) {
  TempDir root;
  const fs::path data = root / "data";
  const fs::path record = root / "opened.txt";
  const fs::path handler = root / "viewer.sh";
  // Writes one line per argument to a .part file and then renames it. The wait below looks for the
  // final name, so it can't find a half-written record.
  write_file(handler, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() + ".part'\nmv '" + record.string() +
                          ".part' '" + record.string() + "'\n");
  ::chmod(handler.c_str(), 0755);
  fs::create_directories(root / "xdg-data" / "applications");
  // %f stands for a single local path. NoDisplay only hides the entry from menus; it can still be
  // the default application.
  write_file(root / "xdg-data" / "applications" / "brisel-test-viewer.desktop",
             "[Desktop Entry]\nType=Application\nName=Test Viewer\nExec=" + handler.string() +
                 " %f\nMimeType=text/plain;\nNoDisplay=true\n");
  fs::create_directories(root / "xdg-config");
  write_file(root / "xdg-config" / "mimeapps.list", "[Default Applications]\ntext/plain=brisel-test-viewer.desktop\n");
  // The system's MIME database, but none of the system's applications.
  fs::create_directories(root / "system-data");
  // With XDG_DATA_DIRS pointing at the private folder, the type database has to be linked in for
  // .txt to be recognised as text/plain.
  fs::create_directory_symlink("/usr/share/mime", root / "system-data" / "mime");
  // The folder named none is never created, so no system-wide default can compete with the
  // mimeapps.list above.
  const std::vector<std::string> env = {"XDG_DATA_HOME=" + (root / "xdg-data").string(),
                                        "XDG_CONFIG_HOME=" + (root / "xdg-config").string(),
                                        "XDG_DATA_DIRS=" + (root / "system-data").string(),
                                        "XDG_CONFIG_DIRS=" + (root / "none").string(),
                                        "HOME=" + root.path().string(),
                                        "GIO_USE_VFS=local",
                                        "-DISPLAY",
                                        "-WAYLAND_DISPLAY",
                                        "-DBUS_SESSION_BUS_ADDRESS"};
  write_file(root / "bericht.txt", "Hallo Welt\n");
  // 8 control bytes and 7 characters make 15. The space is needed: b is a hex digit and would
  // otherwise be read as part of the last escape.
  write_file(root / "daten.unknownext", std::string("\x01\x02\x03\x04\x05\x06\x07\x08 binary", 15));

  auto first = invoke(data,
                      request("setup_master_password", {{"password", kPassword}}) +
                          request("upload_attachment", {{"entityType", "credential"},
                                                        {"entityId", "c1"},
                                                        {"sourcePath", (root / "bericht.txt").string()}}) +
                          request("upload_attachment", {{"entityType", "credential"},
                                                        {"entityId", "c1"},
                                                        {"sourcePath", (root / "daten.unknownext").string()}}),
                      env);
  ASSERT_EQ(first.exit_code, 0) << first.err;
  auto a = answers(first.out);
  // Answers come in request order: 0 is the password set-up, 1 the text file, 2 the binary file.
  ASSERT_EQ(a.size(), 3u) << first.out;
  ASSERT_TRUE(a[1].contains("ok")) << first.out;
  const std::string text_id = a[1]["ok"]["id"];
  const std::string text_path = a[1]["ok"]["file_path"];
  const std::string binary_id = a[2]["ok"]["id"];

  // A new process opens the files, so the ids and copies must have outlived the first one.
  auto second = invoke(data,
                       request("unlock", {{"password", kPassword}}) + request("open_attachment", {{"id", text_id}}) +
                           request("open_attachment", {{"id", binary_id}}),
                       env);
  ASSERT_EQ(second.exit_code, 0) << second.err;
  a = answers(second.out);
  ASSERT_EQ(a.size(), 3u) << second.out;
  const fs::path joined = data / text_path;
  EXPECT_EQ(a[1], nlohmann::json({{"ok", joined.string()}})) << second.out;
  ASSERT_TRUE(a[2].contains("error")) << second.out;
  // The text file has a handler and the binary one has none. Only the prefix is compared, because
  // the rest is the reason for the failure.
  EXPECT_TRUE(a[2]["error"].get<std::string>().starts_with("E_IO: open failed: ")) << a[2];

  // The handler runs on its own; wait for what it recorded.
  for (int i = 0; i < 200 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The wait gives up after 200 rounds of 50 ms, about ten seconds.
  ASSERT_TRUE(fs::exists(record)) << "the handler was not started";
  // Exactly one line, so the handler got one argument: the vault's copy, not the source file.
  EXPECT_EQ(read_file(record), joined.string() + "\n");
}

}  // namespace
}  // namespace brisel::test
