// The remote-desktop file and WinSCP session readers: line splitting, the
// address and session rules, and that no row carries a password.
#include <gtest/gtest.h>

#include "commands/import/readers/formats/structured.hpp"
#include "sheet_text.hpp"

namespace brisel::imports {
namespace {

using test::shown_error;
using test::sheet_text;
using test::TextRows;

// Stands in front of the case's row in the comparison below, which pins the column order and also
// that a file gives exactly one row.
const std::vector<std::string> kRdpHeader = {"Name", "Host", "Port", "Username", "Protocol", "Notes"};

TEST(RdpReader, ReadsTheConnectionRow) {
  struct Case {
    const char* text;
    const char* file_name;
    std::vector<std::string> row;
  };
  // An address is split at its last colon only if a valid port follows: "srv01:99999" and "srv01:"
  // stay whole as the host and the port falls back to 3389, while "[fe80::1]:3390" gives up just
  // the 3390. The port keeps its spelling, as in "+0443". A port in the address replaces the 4000
  // read before it, and of two addresses the later one counts. A domain without a username leaves
  // that column empty. An empty file name falls back to the host.
  const Case cases[] = {
      {"full address:s:srv01.local:3390\r\nusername:s:admin\r\ndomain:s:CORP\r\n", "office.rdp",
       {"office", "srv01.local", "3390", "CORP\\admin", "RDP", ""}},
      {"full address:s:srv01\nserver port:i:4000\n", "a.b.rdp", {"a.b", "srv01", "4000", "", "RDP", ""}},
      {"server port:i:4000\nfull address:s:srv01:3391", "x.rdp", {"x", "srv01", "3391", "", "RDP", ""}},
      {"full address:s:srv01:99999", "x.rdp", {"x", "srv01:99999", "3389", "", "RDP", ""}},
      {"full address:s:srv01:", "x.rdp", {"x", "srv01:", "3389", "", "RDP", ""}},
      {"full address:s:srv01:+0443", "x.rdp", {"x", "srv01", "+0443", "", "RDP", ""}},
      {"full address:s:[fe80::1]:3390", "x.rdp", {"x", "[fe80::1]", "3390", "", "RDP", ""}},
      {"  Full Address : s :  srv02  \nUSERNAME:s:bob\ndomain:s:", "x.rdp", {"x", "srv02", "3389", "bob", "RDP", ""}},
      {"full address:s:srv\ndomain:s:CORP\ngatewayhostname:s:gw01\npassword 51:b:01000000D08C9DDF", ".rdp",
       {".rdp", "srv", "3389", "", "RDP", "Gateway: gw01"}},
      {"full address:s:first\nfull address:s:second\nusername:s:a:b", "noext", {"noext", "second", "3389", "a:b", "RDP", ""}},
      {"full address:s:srv", "", {"srv", "srv", "3389", "", "RDP", ""}},
  };
  for (const auto& c : cases) {
    auto r = read_rdp_file(c.text, c.file_name);
    ASSERT_TRUE(r) << c.text << ": " << shown_error(r);
    EXPECT_EQ(r->format, "rdp");
    EXPECT_EQ(r->file_name, c.file_name);
    EXPECT_EQ(r->sheets.at(0).name, "RDP");
    EXPECT_EQ(sheet_text(*r), (TextRows{kRdpHeader, c.row})) << c.text;
  }
  // The line needs a key, a type and a value that is not blank: "full address:srv01" lacks the
  // type part, and a value of spaces counts as no address.
  for (const char* text : {"", "username:s:admin\n", "full address:s:\n", "full address:srv01\n", "full address:s:  \r\n"}) {
    EXPECT_EQ(shown_error(read_rdp_file(text, "x.rdp")), "Parser-Fehler: RDP-Datei enthält keine Server-Adresse") << text;
  }
}

const std::vector<std::string> kWinScpHeader = {"Name", "Host", "Port", "Username", "Protocol"};

TEST(WinScpReader, ReadsOneRowPerSessionWithAHost) {
  // A section header ends the session before it, so the HostName under the second [Configuration]
  // does not reach "closed". Names are percent-decoded: %2F and %2f both give a slash, broken
  // escapes such as %zz and %4 stay as written, and the stray byte %FF becomes U+FFFD. The text
  // ends without a line break, so h7 shows up only if the open session is also written out at the
  // end of input.
  const std::string ini =
      "[Configuration]\r\nHostName=not-a-session\r\n"
      "[Sessions\\Kunde%20A/Web%20Server]\r\nHostName= web.kunde-a.de \r\nUserName=deploy\r\nPassword=A35C4E5B\r\n"
      "[Sessions\\a%2Fb%2fc]\nHostName=h2\nPortNumber=2222\nFSProtocol=0\n"
      "[Sessions\\100%]\nHostName=h3\nPortNumber=\nFSProtocol=5\n"
      "[Sessions\\ftp%zz%4]\nHostName=h4\nFSProtocol=7\n"
      "[Sessions\\scp2]\nFSProtocol=2\nHostName=h5\n"
      "[Sessions\\no host]\nUserName=x\nPortNumber=21\n"
      "[Sessions\\closed]\n[Configuration]\nHostName=ignored\n"
      "[Sessions\\[Sessions\\double]]]\nhostname=lower-case key\nHostName\nHostName=h6\n"
      "[Sessions\\%C3%A4%FF]\nHostName=h7\nFSProtocol=9";
  auto r = read_winscp_sessions(ini, "WinSCP.ini");
  ASSERT_TRUE(r) << shown_error(r);
  EXPECT_EQ(r->format, "winscp");
  EXPECT_EQ(r->file_name, "WinSCP.ini");
  EXPECT_EQ(r->sheets.at(0).name, "WinSCP");
  const TextRows expected = {
      kWinScpHeader,
      {"Kunde A/Web Server", "web.kunde-a.de", "22", "deploy", "SFTP"},
      {"a/b/c", "h2", "2222", "", "SCP"},
      {"100%", "h3", "22", "", "SFTP"},
      {"ftp%zz%4", "h4", "22", "", "FTP"},
      {"scp2", "h5", "22", "", "SCP"},
      {"double", "h6", "22", "", "SFTP"},
      {"\xC3\xA4\xEF\xBF\xBD", "h7", "22", "", "SFTP"},
  };
  EXPECT_EQ(sheet_text(*r), expected);
}

TEST(WinScpReader, FilesWithoutASessionHost) {
  // Sessions without a host fail with the same message as an empty text, and a HostName before the
  // first section belongs to no session.
  const char* const cases[] = {
      "",
      "[Sessions\\a]\nUserName=x\n",
      "[Configuration]\nHostName=h\n",
      "HostName=outside\n",
      // The registry form of the stored sessions is not read.
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\Martin Prikryl\\WinSCP 2\\Sessions\\Kunde%20A]\r\n"
      "\"HostName\"=\"web.kunde-a.de\"\r\n\"UserName\"=\"deploy\"\r\n",
  };
  for (const char* text : cases) {
    EXPECT_EQ(shown_error(read_winscp_sessions(text, "x.ini")), "Parser-Fehler: WinSCP-Datei enthält keine Sessions") << text;
  }
}

}  // namespace
}  // namespace brisel::imports
