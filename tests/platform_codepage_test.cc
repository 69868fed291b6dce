// The code page of a run: host names to DOS names, DOS names to UTF-8,
// DOS's upper case and the choice of the page. Plain tables, so the same
// answers on every host.
#include <gtest/gtest.h>

#include <string>

#include "platform/codepage.h"

namespace {

using plat::CodePage;
using plat::NameFault;

struct NameCase {
  int cp;
  const char* host;  // UTF-8, or the page's own bytes
  const char* dos;   // the page's bytes; null when refused
  NameFault why;
};

// Each case through f (dosName or hostDosName).
template <size_t N>
void expectNames(const NameCase (&cases)[N],
                 int (CodePage::*f)(const std::string&, std::string*, NameFault*) const) {
  for (const NameCase& c : cases) {
    CodePage cp;
    ASSERT_TRUE(cp.open(c.cp));
    std::string dos = "kept";
    NameFault why = plat::kNameOk;
    int ok = (cp.*f)(c.host, &dos, &why);
    SCOPED_TRACE(std::to_string(c.cp) + " " + c.host);
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(ok, c.dos != nullptr);
    EXPECT_EQ(dos, c.dos ? c.dos : "kept");
  }
}

TEST(CodePageName, Table) {
  const NameCase cases[] = {
      {437, "readme.txt", "README.TXT", plat::kNameOk},
      {437, "README", "README", plat::kNameOk},
      {437, "über.doc",
       "\x9A"
       "BER.DOC",
       plat::kNameOk},
      {437, "año", "A\xA5O", plat::kNameOk},
      {437, "Ñandú.x",
       "\xA5"
       "ANDU.X",
       plat::kNameOk},  // ú: no capital in 437, DOS's U
      {437, "árbol", "ARBOL", plat::kNameOk},
      {437, "café.txt", "CAFE.TXT", plat::kNameOk},  // DOS's US table: e-acute to E
      {437, "CAFÉ.TXT", "CAF\x90.TXT", plat::kNameOk},
      {437, "straße",
       "STRA\xE1"
       "E",
       plat::kNameOk},                                       // sharp s has no capital
      {437, "σ.txt", "\xE5.TXT", plat::kNameOk},             // a sign here, not a letter
      {437, "éééééééé.txt", "EEEEEEEE.TXT", plat::kNameOk},  // 8 letters, 16 bytes
      {437, "ééééééééé", nullptr, plat::kNameLong},
      {437, "\x82t.txt", "ET.TXT", plat::kNameOk},  // not UTF-8: the page's bytes
      {437, "отчет.txt", nullptr, plat::kNameLetter},
      {437, "ő.txt", nullptr, plat::kNameLetter},
      {437, "verylongname.text", nullptr, plat::kNameLong},
      {437, "a.text", nullptr, plat::kNameLong},
      {437, "configuration.yaml", nullptr, plat::kNameLong},
      {437, "a b.txt", nullptr, plat::kNameChar},
      {437, "a+b", nullptr, plat::kNameChar},
      {437, "a.b.c", nullptr, plat::kNameChar},
      {437, "toolongname.b.c", nullptr, plat::kNameChar},
      {437, ".profile", nullptr, plat::kNameChar},
      {437, "abc.", nullptr, plat::kNameChar},
      {437, "", nullptr, plat::kNameChar},
      {437, "[x]", nullptr, plat::kNameChar},
      {437, "new\nline", nullptr, plat::kNameChar},
      {850, "café.txt", "CAF\x90.TXT", plat::kNameOk},
      {850, "árbol", "\xB5RBOL", plat::kNameOk},
      {850, "smør.dat", "SM\x9DR.DAT", plat::kNameOk},
      {850, "ÿ", "Y", plat::kNameOk},  // no capital y-diaeresis in 850
      {850, "straße",
       "STRA\xE1"
       "E",
       plat::kNameOk},
      {850, "þorn.ísl", "\xE8ORN.\xD6SL", plat::kNameOk},
      {850, "€.txt", nullptr, plat::kNameLetter},
      {850, "отчет", nullptr, plat::kNameLetter},
      {866, "отчет.txt", "\x8E\x92\x97\x85\x92.TXT", plat::kNameOk},
      {866, "ОТЧЕТ.TXT", "\x8E\x92\x97\x85\x92.TXT", plat::kNameOk},
      {866, "ОтЧеТ.тХт", "\x8E\x92\x97\x85\x92.\x92\x95\x92", plat::kNameOk},
      {866, "ёлка", "\xF0\x8B\x8A\x80", plat::kNameOk},
      {866, "файл1.txt",
       "\x94\x80\x89\x8B"
       "1.TXT",
       plat::kNameOk},
      {866, "\xAE\xE2\xE7\xA5\xE2.txt", "\x8E\x92\x97\x85\x92.TXT", plat::kNameOk},
      {866, "отчеты2026.doc", nullptr, plat::kNameLong},
      {866, "отчет.текст", nullptr, plat::kNameLong},
      {866, "café", nullptr, plat::kNameLetter},
      {866, "ґанок", nullptr, plat::kNameLetter},  // Ukrainian ghe: in 1125, not 866
  };
  // Without a combining mark a name is the same to both.
  expectNames(cases, &CodePage::dosName);
  expectNames(cases, &CodePage::hostDosName);
}

// A letter written decomposed, as macOS writes names (a letter, then a
// combining mark), is the one character it stands for in a host name;
// dosName itself, which a Windows long name goes through, takes the marks
// as they are.
TEST(CodePageName, DecomposedLetters) {
  const NameCase cases[] = {
      {850, "cafe\xCC\x81.txt", "CAF\x90.TXT", plat::kNameOk},
      {850, "CAFE\xCC\x81.TXT", "CAF\x90.TXT", plat::kNameOk},
      {437, "e\xCC\x81te.txt", "ETE.TXT", plat::kNameOk},                        // as é: DOS's E
      {437, "a\xCC\x8A", "\x8F", plat::kNameOk},                                 // a-ring: Å
      {866, "\xD0\xB8\xCC\x86\xD0\xBE\xD0\xB4", "\x89\x8E\x84", plat::kNameOk},  // йод
      {866, "\xD0\xB5\xCC\x88", "\xF0", plat::kNameOk},                          // ё
      {869, "\xCE\xB9\xCC\x88\xCC\x81", "\xAD", plat::kNameOk},   // ΐ: DOS makes it Ι
      {852, "z\xCC\x8C", "\xA6", plat::kNameOk},                  // ž: Ž
      {850, "cafe\xCC\x81\xCC\x81", nullptr, plat::kNameLetter},  // a second acute
      {850,
       "\xCC\x81"
       "a",
       nullptr, plat::kNameLetter},                           // a mark on nothing
      {866, "cafe\xCC\x81", nullptr, plat::kNameLetter},      // é: not in 866
      {850, "abcdefg\xCC\x81h", nullptr, plat::kNameLetter},  // g-acute: in no page
      {850, "re\xCC\x81sume\xCC\x81s.doc", "R\x90SUM\x90S.DOC", plat::kNameOk},  // 7 letters
      {850, "\xCC\xCD.txt", "\xCC\xCD.TXT", plat::kNameOk},  // no UTF-8: the page's bytes
  };
  expectNames(cases, &CodePage::hostDosName);
  CodePage cp;
  ASSERT_TRUE(cp.open(850));
  std::string dos;
  NameFault why;
  EXPECT_EQ(cp.dosName("cafe\xCC\x81.txt", &dos, &why), 0);
  EXPECT_EQ(why, plat::kNameLetter);
  std::string out = "kept";
  EXPECT_EQ(plat::composeUtf8("caf\xC3\xA9", &out), 0);  // nothing to put together
  EXPECT_EQ(plat::composeUtf8("e\xCC", &out), 0);        // no UTF-8
  EXPECT_EQ(out, "kept");
  EXPECT_EQ(plat::composeUtf8("\xF0\x9F\x98\x80"
                              "e\xCC\x81",
                              &out),
            1);
  EXPECT_EQ(out, "\xF0\x9F\x98\x80\xC3\xA9");
}

// Every byte with a character comes back from UTF-8 as itself; one
// without shows as an escape; every answer is valid UTF-8.
TEST(CodePageText, RoundTrip) {
  for (const int* n = plat::codePages(); *n; n++) {
    CodePage cp;
    ASSERT_TRUE(cp.open(*n));
    EXPECT_EQ(cp.num(), *n);
    for (int b = 0x80; b <= 0xFF; b++) {
      SCOPED_TRACE(std::to_string(*n) + " byte " + std::to_string(b));
      std::string u = cp.toUtf8(std::string(1, (char)b));
      EXPECT_TRUE(plat::isUtf8(u)) << u;
      std::string back;
      if (u[0] == '\\') {
        char e[8];
        std::snprintf(e, sizeof e, "\\x%02X", b);
        EXPECT_EQ(u, e);
        EXPECT_EQ(cp.fromUtf8(u, &back), 1);
        EXPECT_NE(back, std::string(1, (char)b));
      } else {
        EXPECT_EQ(cp.fromUtf8(u, &back), 1);
        EXPECT_EQ(back, std::string(1, (char)b));
      }
      // An upper-case letter is its own upper case.
      char up = cp.up((char)b);
      EXPECT_EQ(cp.up(up), up);
    }
  }
}

TEST(CodePageText, Known) {
  CodePage cp;
  EXPECT_EQ(cp.num(), 437);
  EXPECT_EQ(cp.toUtf8("\xE1\x82t\x01"), "ßét\x01");
  EXPECT_EQ(cp.open(864), 0);  // its low half is not ASCII
  EXPECT_EQ(cp.open(0), 0);
  EXPECT_EQ(cp.num(), 437);
  ASSERT_TRUE(cp.open(866));
  EXPECT_EQ(cp.toUtf8("\x8E\x92\x97\x85\x92.TXT"), "ОТЧЕТ.TXT");
  ASSERT_TRUE(cp.open(857));  // 0xD5, 0xE7 and 0xF2 are no characters in 857
  EXPECT_EQ(cp.toUtf8("A\xD5"
                      "B\xE7"),
            "A\\xD5B\\xE7");
  std::string out = "kept";
  EXPECT_EQ(cp.fromUtf8("a\xC3", &out), 0);  // cut short
  EXPECT_EQ(out, "kept");
}

TEST(CodePageText, ValidUtf8) {
  const struct {
    const char* s;
    int want;
  } cases[] = {
      {"", 1},
      {"plain", 1},
      {"ОТЧЕТ €", 1},
      {"\xF0\x9F\x98\x80", 1},      // past the BMP
      {"\xF4\x8F\xBF\xBF", 1},      // U+10FFFF
      {"\xF4\x90\x80\x80", 0},      // past U+10FFFF
      {"\xC0\xAF", 0},              // overlong '/'
      {"\xE0\x80\xAF", 0},          // overlong '/'
      {"\xED\xA0\x80", 0},          // a surrogate
      {"\xE2\x82", 0},              // cut short
      {"\x80", 0},                  // a lone continuation
      {"\xAE\xE2\xE7\xA5\xE2", 0},  // CP866 bytes
      {"\xFF", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(plat::isUtf8(c.s), c.want) << c.s;
}

TEST(CodePageRun, FromConfig) {
  const struct {
    const char* text;
    int num;                      // 0: refused
    const char* shown = nullptr;  // in the line, when not text
  } cases[] = {
      {"866", 866}, {"850", 850},   {"1125", 1125},
      {"437", 437}, {"864", 0},     {"65001", 0},
      {"abc", 0},   {"", 0},        {"866 ", 0},
      {"-437", 0},  {"4370000", 0}, {"866\r", 0, "866\\x0D"},  // from a file with CR LF lines
  };
  for (const auto& c : cases) {
    plat::HostConfig cfg;
    cfg.codePageSet = true;
    cfg.codePageText = c.text;
    CodePage cp;
    ASSERT_TRUE(cp.open(852));
    std::string err;
    EXPECT_EQ(plat::runCodePage(cfg, &cp, &err), c.num != 0) << c.text;
    if (c.num) {
      EXPECT_EQ(cp.num(), c.num);
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(cp.num(), 852);
      EXPECT_EQ(err, std::string("TDRDIFF_CODEPAGE: unknown code page '") +
                         (c.shown ? c.shown : c.text) +
                         "' (known: 437 737 775 850 852 855 857 858 860 861 862 863 865 866 869 "
                         "1125)");
    }
  }
  plat::HostConfig unset;
  CodePage cp;
  ASSERT_TRUE(cp.open(852));
  std::string err;
  ASSERT_EQ(plat::runCodePage(unset, &cp, &err), 1) << err;
  // POSIX: 437; Windows: the OEM code page, 437 in the tests' Wine prefix.
  EXPECT_EQ(cp.num(), 437);
  EXPECT_EQ(plat::hostCodePage(), 437);
}

}  // namespace
