// tdrdiff on a Windows host (built only for one): 8.3 short names in the
// OEM code page, the real hidden, system and read-only bits, names the
// host keeps for devices, loops through links, native drives, a disk image
// as a drive, and Ctrl-C or Ctrl-Break in a running tdrdiff. (Paths past
// 260 characters: E2eHost.LongPaths, on both hosts.)
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/win32.h"
#include "tests/support/e2e.h"

namespace {

namespace fs = std::filesystem;

std::wstring wide(const std::string& s) {
  int n = MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, nullptr, 0);
  std::wstring w((size_t)n, L'\0');
  MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, &w[0], n);
  w.resize(w.size() - 1);
  return w;
}

std::wstring longForm(const std::string& path) { return plat::longForm(wide(path)); }

void setAttr(const std::string& path, DWORD attr) {
  ASSERT_TRUE(SetFileAttributesW(longForm(path).c_str(), attr)) << path;
}

// The DOS name the host keeps for path: its short name, else its own name.
std::string shortName(const std::string& path) {
  wchar_t buf[MAX_PATH];
  std::wstring w = longForm(path);
  DWORD n = GetShortPathNameW(w.c_str(), buf, MAX_PATH);
  std::wstring s = n && n < MAX_PATH ? std::wstring(buf, n) : w;
  std::wstring last = s.substr(s.find_last_of(L'\\') + 1);
  std::string name;
  EXPECT_TRUE(plat::dosName(last.c_str(), &name)) << path;
  return name;
}

// The 8.3 rule and the OEM code page (437 here: the Wine prefix's).
TEST(Win32Names, ShortNamesInTheOemCodePage) {
  ASSERT_EQ(GetOEMCP(), 437u);
  struct {
    const wchar_t* host;
    const char* dos;  // null: no 8.3 name
  } cases[] = {
      {L"readme.txt", "README.TXT"},
      {L"A", "A"},
      {L"ABCDEFGH.XYZ", "ABCDEFGH.XYZ"},
      {L"LONG~5R1.TXT", "LONG~5R1.TXT"},
      {L"\u00e9t\u00e9.txt", "ETE.TXT"},  // upper-cased as DOS's table for code page 437 does
      {L"\u00c9T\u00c9.TXT", "\x90T\x90.TXT"},
      {L"\u00e7a",
       "\x80"
       "A"},
      {L"CON", "CON"},
      {L"ABCDEFGHI", nullptr},
      {L"A.TEXT", nullptr},
      {L"A.B.C", nullptr},
      {L"A B", nullptr},
      {L".GIT", nullptr},
      {L"A.", nullptr},
      {L"A+B", nullptr},
      {L"\u65e5\u672c.TXT", nullptr},  // beyond the code page
      {L"", nullptr},
  };
  for (const auto& c : cases) {
    std::string name = "-";
    int ok = plat::dosName(c.host, &name);
    EXPECT_EQ(ok, c.dos != nullptr) << name;
    if (c.dos) {
      EXPECT_EQ(name, c.dos);
    }
  }
}

// Cyrillic names under TDRDIFF_CODEPAGE=866, the Wine prefix's own OEM
// code page being 437: the names POSIX gives for the same tree
// (E2eNames.CyrillicTreeRoundTrips), whatever short names the volume made.
TEST(Win32Names, CodePageGivenByTheVariable) {
  ScratchDir s;
  DiskTree d(s.path);
  d.dir("DATA");
  std::wstring data = longForm(d.at("DATA")) + L"\\";
  auto make = [&data](const std::wstring& rel, DWORD size) {
    HANDLE h = CreateFileW((data + rel).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::string b(size, 'x');
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(h, b.data(), size, &n, nullptr));
    CloseHandle(h);
  };
  const std::wstring dataDir = L"\u0414\u0430\u043d\u043d\u044b\u0435";  // Данные
  ASSERT_TRUE(CreateDirectoryW((data + dataDir).c_str(), nullptr));
  make(L"\u043e\u0442\u0447\u0435\u0442.txt", 1);        // отчет.txt
  make(dataDir + L"\\\u0438\u0442\u043e\u0433.txt", 2);  // итог.txt
  make(L"\u0451\u043b\u043a\u0430.doc", 3);              // ёлка.doc
  TapeTree t;
  t.dir("\\BACKUP");
  t.write(s / "tape.tdr");
  std::vector<std::string> env = {"TDRDIFF_CODEPAGE=866"};
  TdrdiffRun run = runTdrdiff({"C:\\DATA\\", s / "tape.tdr", "\\BACKUP"}, s.path, nullptr, env);
  EXPECT_TRUE(cleanRun(run));
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = run.script.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(run.script.substr(at, end - at));
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(
      lines,
      (std::vector<std::string>{
          "copy C:\\DATA\\\x8E\x92\x97\x85\x92.TXT tp:\\BACKUP\\\x8E\x92\x97\x85\x92.TXT /R/H/O",
          "copy C:\\DATA\\\xF0\x8B\x8A\x80.DOC tp:\\BACKUP\\\xF0\x8B\x8A\x80.DOC /R/H/O",
          "copydir C:\\DATA\\\x84\x80\x8D\x8D\x9B\x85 tp:\\BACKUP\\\x84\x80\x8D\x8D\x9B\x85 "
          "/R/H/O"}));

  // tdrmake in the same page, then tdrdiff: nothing to do.
  RunResult mk = runProg(binPath("tdrmake"), {"C:\\DATA\\", s / "made.tdr", "\\BACKUP"}, s.path,
                         {std::string("TZ=") + kE2eTz, "TDRDIFF_DRIVE_C=" + s.path, env[0]});
  ASSERT_EQ(mk.code, 0) << mk.err;
  EXPECT_EQ(mk.err, "");
  run = runTdrdiff({"C:\\DATA\\", s / "made.tdr", "\\BACKUP"}, s.path, nullptr, env);
  EXPECT_TRUE(cleanRun(run));
  EXPECT_EQ(run.script, "");
}

// Arguments beyond ASCII reach the tool as typed, not as the ANSI code
// page's bytes taken for the tape's: tdr-dir \données and the exclusion
// été are the tape's \DONNÉES and ÉTÉ in code page 850.
TEST(Win32Names, ArgumentsBeyondAscii) {
  const std::wstring tdrDir = L"\\donn\u00e9es", pat = L"-x\u00e9t\u00e9";
  const std::string ansiDir = plat::fromWide(tdrDir, CP_ACP), ansiPat = plat::fromWide(pat, CP_ACP);
  // What the test host's command line can carry to the child as it is.
  if (wide(ansiDir) != tdrDir || wide(ansiPat) != pat)
    GTEST_SKIP() << "the ANSI code page has no \u00e9";
  ScratchDir s;
  DiskTree d(s.path);
  d.dir("DATA");
  TapeTree t;
  t.dir(
      "\\DONN\x90"
      "ES\\\x90T\x90");  // gone from the disk, but excluded
  t.write(s / "tape.tdr");
  TdrdiffRun run = runTdrdiff({ansiPat, "C:\\DATA\\", s / "tape.tdr", ansiDir}, s.path, nullptr,
                              {"TDRDIFF_CODEPAGE=850"});
  EXPECT_TRUE(cleanRun(run)) << run.r.err;
  EXPECT_EQ(run.script, "");
}

// A letter the ANSI code page lacks reaches argv as its best fit, plain
// ASCII (l for ł in 1252): the arguments are still the typed ones.
// tdr-dir \łodz and the exclusion ład are the tape's \ŁODZ and ŁAD in code
// page 852, not \LODZ and LAD.
TEST(Win32Names, ArgumentsTheAnsiPageBestFits) {
  const std::wstring tdrDir = L"\\\u0142odz", pat = L"-x\u0142ad";
  if (plat::fromWide(tdrDir, CP_ACP) != "\\lodz")
    GTEST_SKIP() << "the ANSI code page gives no l for U+0142";
  ScratchDir s;
  DiskTree d(s.path);
  d.file("DATA/F.TXT", 1);
  TapeTree t;
  t.file("\\\x9DODZ\\F.TXT", 0x20, 1);
  t.dir(
      "\\\x9DODZ\\\x9D"
      "AD");  // gone from the disk, but excluded
  t.write(s / "tape.tdr");
  ScratchDir cwd;
  const std::vector<std::string> env = {std::string("TZ=") + kE2eTz, "TDRDIFF_DRIVE_C=" + s.path,
                                        "TDRDIFF_CODEPAGE=852"};
  RunResult r = runProgWide(binPath("tdrdiff"),
                            {L"-s", pat, L"C:\\DATA\\", wide(s / "tape.tdr"), tdrDir, L"S.BAT"},
                            cwd.path, env);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readText(cwd / "S.BAT"), "");

  // tdrmake too, -f or not: DISK-DIR C:\DATA\łodz, not LODZ beside it, made
  // into TAPE-DIR \ŁODZ.
  d.file("DATA/LODZ/A.TXT", 1);
  const std::wstring lodz = longForm(d.at("DATA")) + L"\\\u0142odz";
  ASSERT_TRUE(CreateDirectoryW(lodz.c_str(), nullptr));
  HANDLE h = CreateFileW((lodz + L"\\B.TXT").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  for (bool force : {false, true}) {
    std::vector<std::wstring> a = {L"C:\\DATA\\\u0142odz", wide(s / "made.tdr"), tdrDir};
    if (force) a.insert(a.begin(), L"-f");
    RunResult mk = runProgWide(binPath("tdrmake"), a, cwd.path, env);
    ASSERT_EQ(mk.code, 0) << mk.err;
    RunResult dump = runProg(binPath("tdrdump"), {s / "made.tdr"}, cwd.path, env);
    EXPECT_NE(dump.out.find("\\\xC5\x81ODZ\\B.TXT\n"), std::string::npos) << dump.out;
    EXPECT_EQ(dump.out.find("A.TXT"), std::string::npos) << dump.out;
  }
}

// A file named with a letter the ANSI code page lacks: argv holds another
// name (its best fit), which may name some other file; the run refuses
// it and touches nothing.
TEST(Win32Names, FileNamesTheAnsiPageLacksAreRefused) {
  if (plat::fromWide(L"\u0142", CP_ACP) != "l")
    GTEST_SKIP() << "the ANSI code page gives no l for U+0142";
  ScratchDir s;
  DiskTree d(s.path);
  d.file("DATA/F.TXT", 1);
  TapeTree t;
  t.file("\\GONE.TXT", 0x20, 1);
  t.write(s / "ltape.tdr");
  ScratchDir cwd;
  writeText(cwd / "log.bat", "old");
  writeText(cwd / "list", "F.TXT\n");
  const std::vector<std::string> env = {std::string("TZ=") + kE2eTz, "TDRDIFF_DRIVE_C=" + s.path};
  const std::wstring tdr = wide(s / "ltape.tdr"), tdrLost = wide(s.path) + L"/\u0142tape.tdr";
  struct Case {
    std::vector<std::wstring> args;
    int code;
    std::string err;
  } cases[] = {
      {{L"-s", L"C:\\DATA\\", tdr, L"\\", L"\u0142og.bat"},
       255,
       "can't open output file\n\xC5\x82og.bat: a letter in its name that the ANSI code page "
       "lacks\n"},
      {{L"-s", L"C:\\DATA\\", tdrLost, L"\\", L"log.bat"},
       1,
       "Can't open TDR file " + (s / "\xC5\x82tape.tdr") + "\n" + (s / "\xC5\x82tape.tdr") +
           ": a letter in its name that the ANSI code page lacks\n"},
      {{L"-s", L"-x@\u0142ist", L"C:\\DATA\\", tdr, L"\\", L"log.bat"},
       255,
       "can't open indirect file \xC5\x82ist\n\xC5\x82ist: a letter in its name that the ANSI "
       "code page lacks\n"},
  };
  for (const Case& c : cases) {
    RunResult r = runProgWide(binPath("tdrdiff"), c.args, cwd.path, env);
    EXPECT_EQ(r.code, c.code) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(readText(cwd / "log.bat"), "old") << c.err;
  }
  // The other tools' file names too: a TDR file tdrmake -f or tdrapply -o
  // would replace, a script tdrapply would read.
  const std::string before = readText(s / "ltape.tdr");
  RunResult mk = runProgWide(binPath("tdrmake"), {L"-f", L"C:\\DATA\\", tdrLost}, cwd.path, env);
  EXPECT_EQ(mk.code, 1);
  EXPECT_EQ(mk.err, "tdrmake: '" + (s / "\xC5\x82tape.tdr") +
                        "': a letter in its name that the ANSI code page lacks\n");
  writeText(cwd / "s.bat", "");
  RunResult ap = runProgWide(binPath("tdrapply"), {L"-o", tdrLost, L"s.bat", tdr}, cwd.path, env);
  EXPECT_EQ(ap.code, 3);
  RunResult ap2 = runProgWide(binPath("tdrapply"), {L"\u0142og.bat", tdr}, cwd.path, env);
  EXPECT_EQ(ap2.code, 2);
  EXPECT_EQ(ap2.err,
            "tdrapply: '\xC5\x82og.bat': a letter in its name that the ANSI code page lacks\n");
  EXPECT_EQ(readText(s / "ltape.tdr"), before);
}

// A tree with long names, hidden, system and read-only files and a hidden
// directory: each is seen by its short name and its own bits, and a
// difference in those bits reaches the script.
TEST(Win32Host, ShortNamesAndRealAttributes) {
  ScratchDir s;
  DiskTree d(s.path);
  d.dir("DATA/Hidden Dir");
  d.file("DATA/Hidden Dir/in.txt", 2);
  d.file("DATA/Long File Name.txt", 5);
  d.file("DATA/readme.txt", 1);
  d.file("DATA/HID.TXT", 1);
  d.file("DATA/SYS.TXT", 1);
  d.file("DATA/RO.TXT", 1, {}, 1);
  d.file("DATA/PLAIN.TXT", 1);
  d.file("DATA/NEW Long Name.dat", 1);
  setAttr(d.at("DATA/HID.TXT"), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  setAttr(d.at("DATA/SYS.TXT"), FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
  setAttr(d.at("DATA/Hidden Dir"), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY);
  d.stamp("DATA/Hidden Dir", {});
  std::string hidDir = shortName(d.at("DATA/Hidden Dir"));
  std::string lng = shortName(d.at("DATA/Long File Name.txt"));
  std::string added = shortName(d.at("DATA/NEW Long Name.dat"));
  ASSERT_NE(lng, "LONG FILE NAME.TXT");

  TapeTree t;
  t.dir("\\BACKUP\\" + hidDir, 0x12);
  t.file("\\BACKUP\\" + hidDir + "\\IN.TXT", 0x20, 2);
  t.file("\\BACKUP\\" + lng, 0x20, 5);
  t.file("\\BACKUP\\README.TXT", 0x20, 1);
  t.file("\\BACKUP\\HID.TXT", 0x22, 1);
  t.file("\\BACKUP\\SYS.TXT", 0x20, 1);  // on disk now a system file
  t.file("\\BACKUP\\RO.TXT", 0x21, 1);
  t.file("\\BACKUP\\PLAIN.TXT", 0x22, 1);  // hidden on the tape only
  t.write(s / "tape.tdr");

  TdrdiffRun run = runTdrdiff({"C:\\DATA\\", s / "tape.tdr", "\\BACKUP"}, s.path);
  EXPECT_TRUE(cleanRun(run));
  // The host's order decides the copy lines' order: compare them as a set.
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = run.script.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(run.script.substr(at, end - at));
  std::vector<std::string> want = {
      R"( DEL tp:\BACKUP\SYS.TXT)", R"( DEL tp:\BACKUP\PLAIN.TXT /H/R)",
      "copy C:\\DATA\\SYS.TXT tp:\\BACKUP\\SYS.TXT /R/H/O",
      "copy C:\\DATA\\PLAIN.TXT tp:\\BACKUP\\PLAIN.TXT /R/H/O",
      "copy C:\\DATA\\" + added + " tp:\\BACKUP\\" + added + " /R/H/O"};
  ASSERT_EQ(lines.size(), want.size()) << run.script;
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 2),
            std::vector<std::string>(want.begin(), want.begin() + 2));
  std::sort(lines.begin() + 2, lines.end());
  std::sort(want.begin() + 2, want.end());
  EXPECT_EQ(lines, want);

  // A tape made of the tree by tdrmake, in DOS names, matches it whole.
  RunResult mk = runTdrmake({"C:\\DATA\\", s / "made.tdr", "\\BACKUP"}, s.path);
  ASSERT_EQ(mk.code, 0) << mk.err;
  EXPECT_EQ(mk.err, "");
  run = runTdrdiff({"C:\\DATA\\", s / "made.tdr", "\\BACKUP"}, s.path);
  EXPECT_TRUE(cleanRun(run));
  EXPECT_EQ(run.script, "");
}

// CON, NUL and AUX on disk are files like any other, never the devices.
TEST(Win32Host, NamesOfDevicesAreFiles) {
  ScratchDir s;
  DiskTree d(s.path);
  d.dir("DATA");
  d.file("DATA/CON", 3);
  d.file("DATA/NUL", 4);
  d.file("DATA/AUX.TXT", 5);
  TapeTree t;
  t.file("\\BACKUP\\CON", 0x20, 3);
  t.file("\\BACKUP\\NUL", 0x20, 1);  // changed
  t.file("\\BACKUP\\PRN", 0x20, 1);  // gone
  t.write(s / "tape.tdr");
  TdrdiffRun run = runTdrdiff({"C:\\DATA\\", s / "tape.tdr", "\\BACKUP"}, s.path);
  EXPECT_TRUE(cleanRun(run));
  std::string a = "copy C:\\DATA\\AUX.TXT tp:\\BACKUP\\AUX.TXT /R/H/O\r\n";
  std::string n = "copy C:\\DATA\\NUL tp:\\BACKUP\\NUL /R/H/O\r\n";
  std::string dels = crlf({R"( DEL tp:\BACKUP\NUL)", R"( DEL tp:\BACKUP\PRN)"});
  EXPECT_TRUE(run.script == dels + a + n || run.script == dels + n + a) << run.script;
}

// A directory link back up the tree is skipped with a warning, as on
// POSIX; the walk ends.
TEST(Win32Host, LoopThroughALink) {
  ScratchDir s;
  DiskTree d(s.path);
  d.dir("DATA/SUB");
  d.file("DATA/SUB/F", 1);
  if (!makeLink("..", d.at("DATA/SUB/UP"), 1)) GTEST_SKIP() << "no directory links here";
  TapeTree t;
  t.file("\\BACKUP\\SUB\\F", 0x20, 1);
  t.write(s / "tape.tdr");
  TdrdiffRun run = runTdrdiff({"C:\\DATA\\", s / "tape.tdr", "\\BACKUP"}, s.path);
  EXPECT_EQ(run.r.code, 0);
  std::string root = s.path;
  for (char& c : root)
    if (c == '/') c = '\\';
  EXPECT_EQ(run.r.err, "skipping '" + root + "\\DATA\\SUB\\UP': directory loop\n");
  EXPECT_EQ(run.script, "");
}

// Without TDRDIFF_DRIVE_C, C: is the host's own drive C:.
TEST(Win32Host, NativeDrive) {
  ScratchDir s;
  DiskTree d(s.path);
  d.file("DATA/F.TXT", 1);
  d.file("DATA/NEW.TXT", 1);
  TapeTree t;
  t.file("\\BACKUP\\F.TXT", 0x20, 1);
  t.write(s / "tape.tdr");
  std::string dos = d.at("DATA");
  for (char& c : dos) c = c == '/' ? '\\' : (char)std::toupper((unsigned char)c);
  ASSERT_EQ(dos.compare(0, 3, "C:\\"), 0) << dos;
  ScratchDir cwd;
  RunResult r = runProg(binPath("tdrdiff"), {"-s", dos + "\\", s / "tape.tdr", "\\BACKUP", "S.BAT"},
                        cwd.path, {std::string("TZ=") + kE2eTz});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readText(cwd / "S.BAT"),
            crlf({"copy " + dos + "\\NEW.TXT tp:\\BACKUP\\NEW.TXT /R/H/O"}));
  // A drive mapped to an empty text is no directory (not the current one).
  r = runProg(binPath("tdrdiff"), {"-s", "E:\\", s / "tape.tdr", "\\BACKUP", "S.BAT"}, s.path,
              {"TDRDIFF_DRIVE_E="});
  EXPECT_EQ(r.code, 255);
  EXPECT_EQ(r.err, "can't find disk directory 'E:\\'\n");
}

// A disk image as drive D:, read through the Windows Env (made on the
// build machine by win32_images.sh; Wine sees the host's / as Z:).
TEST(Win32Host, DiskImageDrive) {
  const std::string img = TDRDIFF_IMAGE_DIR "/card.img";
  ScratchDir s;
  TapeTree t;
  t.file("\\BACKUP\\KEEP.TXT", 0x20, 3);
  t.file("\\BACKUP\\SUB\\HID.DAT", 0x22, 7);
  t.file("\\BACKUP\\GONE", 0x20, 1);
  t.write(s / "tape.tdr");
  TdrdiffRun run = runTdrdiff({"D:\\DATA\\", s / "tape.tdr", "\\BACKUP"}, s.path, nullptr,
                              {"TDRDIFF_DRIVE_D=" + img});
  EXPECT_TRUE(cleanRun(run));
  EXPECT_EQ(run.script, crlf({R"( DEL tp:\BACKUP\GONE)",
                              R"(copy D:\DATA\LONGFI~1.TXT tp:\BACKUP\LONGFI~1.TXT /R/H/O)"}));
}

// Ctrl-C and Ctrl-Break in a running tdrdiff, sent once its tape pass shows
// progress (the index file is open by then): the handler stops the run,
// removes the index file and ends it with 130, as SIGINT does on POSIX.
// The tree and its tape are made once for both events (slow under Wine).
class Win32Break : public ::testing::TestWithParam<DWORD> {
 protected:
  static ScratchDir* tree;
  static void SetUpTestSuite() {
    tree = new ScratchDir;
    DiskTree d(tree->path);
    TapeTree tape;
    manyFiles(d, tape, 128);
    tape.write(*tree / "tape.tdr");
  }
  static void TearDownTestSuite() {
    delete tree;
    tree = nullptr;
  }
};
ScratchDir* Win32Break::tree = nullptr;

// One run, sent the event at its first progress line. Whether the event
// lands before the run is done depends on the host's load, so a run that
// ended first must have ended whole; the break's own checks need a run it
// reached, and a few runs are tried for one.
struct BreakTry {
  bool sent = false, refused = false;
  DWORD code = 0;
  std::string seen, err;
  bool indexLeft = false;
};

BreakTry breakOnce(const ScratchDir& s, DWORD event) {
  BreakTry t;
  ScratchDir run;
  const std::string work = run / "work", errName = run / "err.txt";
  fs::create_directory(work);

  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE rd, wr;
  if (!CreatePipe(&rd, &wr, &sa, 0)) return t;
  SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
  HANDLE err = CreateFileW(wide(errName).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa,
                           CREATE_ALWAYS, 0, nullptr);
  if (err == INVALID_HANDLE_VALUE) return t;
  SetEnvironmentVariableA("TDRDIFF_DRIVE_C", s.path.c_str());
  std::wstring cmd = L"tdrdiff C:\\DATA\\ \"" + wide(s / "tape.tdr") + L"\" \\BACKUP OUT.TXT";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = wr;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  // A console of its own, so the event reaches tdrdiff and not the tests.
  BOOL made = CreateProcessW(wide(binPath("tdrdiff")).c_str(), &cmd[0], nullptr, nullptr, TRUE,
                             CREATE_NEW_CONSOLE, nullptr, wide(work).c_str(), &si, &pi);
  SetEnvironmentVariableA("TDRDIFF_DRIVE_C", nullptr);
  CloseHandle(wr);
  CloseHandle(err);
  if (!made) return t;

  // A progress line ends in a lone carriage return and is flushed at once
  // (other lines end in CR LF on the console's convention).
  char buf[4096];
  DWORD n;
  auto progress = [&t]() {
    for (size_t i = t.seen.find('\r'); i != std::string::npos && i + 1 < t.seen.size();
         i = t.seen.find('\r', i + 1))
      if (t.seen[i + 1] != '\n') return true;
    return false;
  };
  bool tried = false;
  while (ReadFile(rd, buf, sizeof buf, &n, nullptr) && n) {
    t.seen.append(buf, n);
    if (!tried && progress()) {
      tried = true;
      FreeConsole();
      if (AttachConsole(pi.dwProcessId)) {
        SetConsoleCtrlHandler(nullptr, TRUE);  // not for this process
        t.sent = GenerateConsoleCtrlEvent(event, 0) != 0;
        t.refused = !t.sent;
        FreeConsole();
        SetConsoleCtrlHandler(nullptr, FALSE);
      }
      if (!t.sent) TerminateProcess(pi.hProcess, 99);
    }
  }
  CloseHandle(rd);
  WaitForSingleObject(pi.hProcess, INFINITE);
  GetExitCodeProcess(pi.hProcess, &t.code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  t.err = readText(errName);
  t.indexLeft = fs::exists(work + "/S Y N C. BT");
  return t;
}

TEST_P(Win32Break, InterruptedTdrdiff) {
  const ScratchDir& s = *tree;
  ASSERT_TRUE(fs::exists(s / "tape.tdr"));
  for (int attempt = 0; attempt < 5; attempt++) {
    BreakTry t = breakOnce(s, GetParam());
    // Wine sends Ctrl-C only; the handler takes Ctrl-Break the same way.
    if (t.refused && GetParam() == CTRL_BREAK_EVENT) GTEST_SKIP() << "the host sends no Ctrl-Break";
    ASSERT_TRUE(t.sent) << "no progress seen, or no event sent; output: " << t.seen
                        << "\nerr: " << t.err << "\ncode " << t.code;
    EXPECT_FALSE(t.indexLeft);
    if (t.code == 0) {
      // The run was done before the event reached it: whole, and clean.
      EXPECT_NE(t.seen.find("Total execution time"), std::string::npos) << t.seen;
      EXPECT_EQ(t.err, "");
      continue;
    }
    EXPECT_EQ(t.code, 130u) << t.seen;
    EXPECT_EQ(t.err, "class bTree: ctrlBreak pressed\n");
    // The event may land after the last timing line, before the run is
    // done: it still ends as a broken run.
    return;
  }
  GTEST_SKIP() << "every run was done before the event reached it";
}

INSTANTIATE_TEST_SUITE_P(Events, Win32Break, ::testing::Values(CTRL_C_EVENT, CTRL_BREAK_EVENT));

}  // namespace
