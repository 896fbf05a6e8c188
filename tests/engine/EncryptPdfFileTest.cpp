#include "pdf/EncryptPdfFile.h"

#include "Clock.h"
#include "EngineError.h"
#include "pdf/PdfDocumentWriter.h"

#include "support/PdfInspect.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <vector>

namespace pagrim {
namespace {

using test::Quote;
using test::RunCommand;
using test::TempDir;

// A finished two-page merge with bookmarks, a footer and information in and beyond
// PDFDocEncoding: what the run hands to the encryption pass.
std::string MakeIntermediate(const TempDir& dir)
{
    const std::string jpeg = dir.file("image.jpg");
    test::WriteTestJpeg(jpeg, 64, 48);
    const std::string pdf = dir.file("intermediate.pdf");
    FixedClock clock(LocalTime{2024, 3, 7, 9, 5, 0, 60});
    PdfDocumentWriter writer(clock);
    writer.Open(pdf, true);
    ConvertSettings s;
    s.title = "Tïtle";
    s.author = "作者";
    s.subject = "Subject";
    s.keywords = "k1 k2";
    s.creator = "Creator";
    s.footerText = "Page ~page NO~";
    StampContext stamp{"scan.tif", 1};
    for (int frame = 0; frame < 2; ++frame) {
        const int page = writer.AddImagePage(test::JpegPage(jpeg), s, stamp, std::nullopt);
        writer.AddBookmark(stamp.fileName, frame, page);
        ++stamp.pageNumber;
    }
    writer.WriteInformation(s);
    writer.Close();
    return pdf;
}

int JsonInt(const std::string& json, const std::string& key)
{
    std::smatch m;
    if (!std::regex_search(json, m, std::regex("\"" + key + "\": (-?[0-9]+)")))
        return 0x7fffffff;
    return std::stoi(m[1]);
}

bool JsonTrue(const std::string& json, const std::string& key)
{
    return json.find("\"" + key + "\": true") != std::string::npos;
}

// The standard security handler's word with the bits PoDoFo always sets (7, 8, 13-32) and
// exactly the chosen print (3, and 12 from revision 3 on: full-quality printing), modify (4)
// and copy (5) bits.
int ExpectedP(int level, int print, int modify, int copy)
{
    const unsigned printBits = !print ? 0u : level == kEncryptRc4_40 ? 4u : 4u | 0x800u;
    return static_cast<int>(0xFFFFF0C0u | printBits | (modify ? 8u : 0u) | (copy ? 16u : 0u));
}

struct EncryptCase {
    const char* label;
    int level;
    int print, copy, modify;
    std::string user, owner;       // UTF-8, as the settings hold them
    std::string userBytes, ownerBytes; // PDFDocEncoding, as readers take them
};

void PrintTo(const EncryptCase& c, std::ostream* os) { *os << c.label; }

class EncryptPdfFileLevels : public testing::TestWithParam<EncryptCase> {};

TEST_P(EncryptPdfFileLevels, EncryptsAndKeepsTheDocument)
{
    const EncryptCase& c = GetParam();
    TempDir dir;
    const std::string intermediate = MakeIntermediate(dir);
    const std::string output = dir.file("Album.pdf");
    ConvertSettings s;
    s.encryptLevel = c.level;
    s.allowPrint = c.print;
    s.allowCopy = c.copy;
    s.allowModify = c.modify;
    s.userPassword = c.user;
    s.ownerPassword = c.owner;
    ASSERT_NO_THROW(EncryptPdfFile(intermediate, output, s));

    // What each key choice must give: header, handler version and revision, key, method.
    struct Expected {
        const char* header;
        int V, R, bits;
        const char* method;
    };
    const Expected e = c.level == kEncryptRc4_40   ? Expected{"%PDF-1.3", 1, 2, 40, "RC4"}
                       : c.level == kEncryptAes128 ? Expected{"%PDF-1.6", 4, 4, 128, "AESv2"}
                       : c.level == kEncryptAes256 ? Expected{"%PDF-1.7", 5, 6, 256, "AESv3"}
                                                   : Expected{"%PDF-1.5", 2, 3, 128, "RC4"};
    EXPECT_EQ(test::ReadFile(output).substr(0, 8), e.header);
    const auto qpdf = [&](const std::string& password, const std::string& args) {
        return RunCommand("qpdf --password-mode=bytes --password=" + Quote(password) + " " + args +
                          " " + Quote(output));
    };
    const std::string asUser = qpdf(c.userBytes, "--json=2 --json-key=encrypt").out;
    EXPECT_TRUE(JsonTrue(asUser, "encrypted")) << asUser;
    EXPECT_TRUE(JsonTrue(asUser, "userpasswordmatched")) << asUser;
    EXPECT_EQ(JsonInt(asUser, "V"), e.V);
    EXPECT_EQ(JsonInt(asUser, "R"), e.R);
    EXPECT_EQ(JsonInt(asUser, "bits"), e.bits);
    EXPECT_EQ(JsonInt(asUser, "P"), ExpectedP(c.level, c.print, c.modify, c.copy));
    // Allowed printing is printing at full resolution in every revision.
    EXPECT_EQ(JsonTrue(asUser, "printhigh"), c.print == 1) << asUser;
    for (const char* key : {"method", "streammethod", "stringmethod"})
        EXPECT_NE(asUser.find("\"" + std::string(key) + "\": \"" + e.method + "\""), std::string::npos)
            << key << asUser;
    if (c.level == kEncryptAes256) {
        // R6 belongs to PDF 1.7's extension level 8, which the catalog declares.
        const std::string catalog =
            RunCommand("qpdf --password-mode=bytes --password=" + Quote(c.userBytes) +
                       " --qdf --object-streams=disable " + Quote(output) + " -")
                .out;
        EXPECT_TRUE(std::regex_search(
            catalog, std::regex("/ADBE <<\\s*/BaseVersion /1.7\\s*/ExtensionLevel 8")));
    }

    if (!c.ownerBytes.empty()) {
        EXPECT_TRUE(JsonTrue(qpdf(c.ownerBytes, "--json=2 --json-key=encrypt").out,
                             "ownerpasswordmatched"));
    } else {
        // The empty owner password was replaced: nobody opens the file as its owner.
        EXPECT_FALSE(JsonTrue(qpdf("", "--json=2 --json-key=encrypt").out, "ownerpasswordmatched"));
    }
    if (!c.userBytes.empty()) {
        EXPECT_NE(RunCommand("pdfinfo -upw wrong " + Quote(output)).exitCode, 0);
    }

    // Decrypted, the file is sound and holds what the intermediate held.
    const std::string plain = dir.file("plain.pdf");
    ASSERT_EQ(RunCommand("qpdf --password-mode=bytes --password=" + Quote(c.userBytes) +
                         " --decrypt --qdf --object-streams=disable " + Quote(output) + " " +
                         Quote(plain))
                  .exitCode,
              0);
    EXPECT_EQ(RunCommand("qpdf --check " + Quote(plain)).exitCode, 0);
    const std::string qdf = test::ReadFile(plain);
    EXPECT_NE(qdf.find("/PageMode /UseOutlines"), std::string::npos);
    const std::string outlines =
        RunCommand("qpdf --json=2 --json-key=outlines " + Quote(plain)).out;
    EXPECT_NE(outlines.find("\"title\": \"scan.tif\""), std::string::npos) << outlines;
    EXPECT_NE(outlines.find("\"title\": \"scan.tif(1)\""), std::string::npos) << outlines;
    const std::string info = "pdfinfo -isodates ";
    const std::string before = "\n" + RunCommand(info + Quote(intermediate)).out;
    const std::string after =
        "\n" + RunCommand(info + "-upw " + Quote(c.userBytes) + " " + Quote(output)).out;
    for (const char* key : {"Title:", "Subject:", "Keywords:", "Author:", "Creator:", "Producer:",
                            "CreationDate:", "Pages:"}) {
        std::smatch a, b;
        const std::regex line(std::string("\n") + key + "\\s*([^\n]*)");
        ASSERT_TRUE(std::regex_search(before, b, line)) << key;
        ASSERT_TRUE(std::regex_search(after, a, line)) << key << after;
        EXPECT_EQ(a[1], b[1]) << key;
    }
    EXPECT_NE(after.find("Author:          作者"), std::string::npos) << after;
    EXPECT_NE(after.find("Producer:        Karvo"), std::string::npos) << after;

    // Poppler renders every page with the user password.
    EXPECT_EQ(RunCommand("pdftoppm -r 9 -png -upw " + Quote(c.userBytes) + " " + Quote(output) +
                         " " + Quote(dir.file("page")))
                  .exitCode,
              0);
    EXPECT_TRUE(test::FileExists(dir.file("page-1.png")));
    EXPECT_TRUE(test::FileExists(dir.file("page-2.png")));

    // Nothing but the output is left beside it.
    for (const std::string& name : test::ListDir(dir.path()))
        EXPECT_EQ(name.find(".part"), std::string::npos) << name;
}

INSTANTIATE_TEST_SUITE_P(
    Levels, EncryptPdfFileLevels,
    testing::Values(
        EncryptCase{"Level40NoPermission", 0, 0, 0, 0, "user", "owner", "user", "owner"},
        EncryptCase{"Level40Everything", 0, 1, 1, 1, "user", "owner", "user", "owner"},
        EncryptCase{"Level128PrintAndCopy", 1, 1, 1, 0, "user", "owner", "user", "owner"},
        EncryptCase{"Level128ModifyOnly", 1, 0, 0, 1, "user", "owner", "user", "owner"},
        EncryptCase{"Level128BothPasswordsEmpty", 1, 1, 0, 0, "", "", "", ""},
        EncryptCase{"Level40EmptyOwner", 0, 0, 1, 0, "user", "", "user", ""},
        EncryptCase{"OtherLevelCountsAs128", 7, 0, 0, 0, "u", "o", "u", "o"},
        EncryptCase{"PasswordsAsPdfDocEncoding", 1, 1, 0, 0, "Grüße€", "Öl•—",
                    "Gr\xFC\xDF" "e\xA0", "\xD6l\x80\x84"},
        EncryptCase{"Aes128PrintOnly", kEncryptAes128, 1, 0, 0, "user", "owner", "user", "owner"},
        EncryptCase{"Aes128EmptyOwnerPdfDocEncoding", kEncryptAes128, 0, 1, 1, "Grüße", "",
                    "Gr\xFC\xDF" "e", ""},
        EncryptCase{"Aes256Everything", kEncryptAes256, 1, 1, 1, "user", "owner", "user", "owner"},
        EncryptCase{"Aes256EmptyOwner", kEncryptAes256, 0, 0, 0, "u", "", "u", ""},
        // UTF-8 after SASLprep: a non-breaking space becomes a space; Greek and CJK stay.
        EncryptCase{"Aes256UnicodePasswords", kEncryptAes256, 1, 0, 0, "pässwörd\u00A0Ωμέγα",
                    "所有者", "pässwörd Ωμέγα", "所有者"}),
    [](const testing::TestParamInfo<EncryptCase>& info) { return std::string(info.param.label); });

// ---- Failures leave nothing at the output ----------------------------------------------------

struct FailureCase {
    const char* label;
    std::string intermediate; // name in the temporary folder; "" = the good file
    std::string intermediateBytes; // written there when not empty
    std::string output;       // name in the temporary folder
    std::string user;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

class EncryptPdfFileFailures : public testing::TestWithParam<FailureCase> {};

TEST_P(EncryptPdfFileFailures, ThrowAndLeaveNoFile)
{
    const FailureCase& c = GetParam();
    TempDir dir;
    std::string intermediate = MakeIntermediate(dir);
    if (!c.intermediate.empty()) {
        intermediate = dir.file(c.intermediate);
        if (!c.intermediateBytes.empty())
            test::WriteFile(intermediate, c.intermediateBytes);
    }
    const std::string output = dir.file(c.output);
    ConvertSettings s;
    s.userPassword = c.user;
    const std::vector<std::string> before = test::ListDir(dir.path());
    try {
        EncryptPdfFile(intermediate, output, s);
        FAIL() << "no error";
    } catch (const EngineError& e) {
        // A file that cannot be made is told as such; everything else as the encryption's.
        EXPECT_TRUE(e.code() == EngineError::Code::Encryption ||
                    e.code() == EngineError::Code::CreateFile);
        EXPECT_EQ(e.file(), output);
        EXPECT_FALSE(e.reason().empty());
    }
    EXPECT_FALSE(test::FileExists(output));
    EXPECT_EQ(test::ListDir(dir.path()).size(), before.size());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, EncryptPdfFileFailures,
    testing::Values(
        FailureCase{"MissingIntermediate", "gone.pdf", "", "out.pdf", "u"},
        FailureCase{"IntermediateNotAPdf", "junk.pdf", "this is not a PDF file\n", "out.pdf", "u"},
        FailureCase{"TruncatedIntermediate", "cut.pdf", "%PDF-1.3\n1 0 obj\n<< /Type /Cat", "out.pdf",
                    "u"},
        FailureCase{"OutputFolderMissing", "", "", "no/such/folder/out.pdf", "u"},
        FailureCase{"PasswordOutsidePdfDocEncoding", "", "", "out.pdf", "密码"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.label); });

TEST(EncryptPdfFile, ReplacesAnExistingOutput)
{
    TempDir dir;
    const std::string intermediate = MakeIntermediate(dir);
    const std::string output = dir.file("out.pdf");
    test::WriteFile(output, "old");
    EncryptPdfFile(intermediate, output, ConvertSettings{});
    EXPECT_EQ(test::ReadFile(output).substr(0, 8), "%PDF-1.5");
    EXPECT_TRUE(test::FileExists(intermediate)) << "the run deletes the intermediate, not the pass";
}

// Objects are written one at a time and the cross-reference table is built from them: numbers
// missing from the first pass must come out as free entries, and the strings of every object
// encrypted with that object's own key.
TEST(EncryptPdfFile, NumbersMissingFromTheFirstPassBecomeFreeEntries)
{
    TempDir dir;
    // Objects 1, 2, 3 and 6; 4 and 5 do not exist.
    const std::vector<std::pair<int, std::string>> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>"},
        {6, "<< /Title (gap title) >>"},
    };
    std::string pdf = "%PDF-1.3\n";
    std::vector<std::size_t> offsets(7, 0);
    for (const auto& [number, body] : objects) {
        offsets[number] = pdf.size();
        pdf += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 7\n0000000004 65535 f\r\n";
    for (int n = 1; n < 7; ++n) {
        char entry[32];
        if (offsets[n] != 0)
            std::snprintf(entry, sizeof entry, "%010zu 00000 n\r\n", offsets[n]);
        else
            std::snprintf(entry, sizeof entry, "%010d 00001 f\r\n", n == 4 ? 5 : 0);
        pdf += entry;
    }
    pdf += "trailer\n<< /Size 7 /Root 1 0 R /Info 6 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    const std::string intermediate = dir.file("gaps.pdf");
    test::WriteFile(intermediate, pdf);
    ASSERT_TRUE(test::QpdfCheck(intermediate));

    ConvertSettings s;
    s.userPassword = "u";
    s.ownerPassword = "o";
    const std::string output = dir.file("out.pdf");
    EncryptPdfFile(intermediate, output, s);
    const test::CommandResult check = RunCommand("qpdf --password=u --check " + Quote(output));
    EXPECT_EQ(check.exitCode, 0) << check.out;
    const auto xrefAt = test::ReadFile(output).rfind("\nxref\n");
    ASSERT_NE(xrefAt, std::string::npos);
    const std::string table = test::ReadFile(output).substr(xrefAt);
    // The encryption dictionary takes the first free number, 4, at the generation the first
    // pass gave it; 5 stays free and heads the free list. Every entry is 20 bytes.
    EXPECT_NE(table.find("xref\n0 7\n0000000005 65535 f\r\n"), std::string::npos)
        << table.substr(0, 200);
    EXPECT_TRUE(std::regex_search(table, std::regex("(\\d{10} 00000 n\r\n){3}\\d{10} 00001 n\r\n"
                                                    "0000000000 00001 f\r\n\\d{10} 00000 n\r\ntrailer")))
        << table.substr(0, 200);
    EXPECT_NE(table.find("/Encrypt 4 1 R"), std::string::npos);
    EXPECT_EQ(test::PdfInfo(output, "-upw u").at("Title"), "gap title");
    EXPECT_EQ(test::ReadFile(output).find("gap title"), std::string::npos) << "not encrypted";
}

// ---- Password check --------------------------------------------------------------------------

struct PasswordCase {
    const char* label;
    std::string password;
    bool accepted;
    const char* named; // a part of the message, when refused
};

void PrintTo(const PasswordCase& c, std::ostream* os) { *os << c.label; }

class CheckPasswordTest : public testing::TestWithParam<PasswordCase> {};

TEST_P(CheckPasswordTest, AcceptsPdfDocEncodingOnly)
{
    const PasswordCase& c = GetParam();
    const std::string message = CheckPassword(c.password);
    EXPECT_EQ(message.empty(), c.accepted) << message;
    if (!c.accepted) {
        EXPECT_NE(message.find(c.named), std::string::npos) << message;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Passwords, CheckPasswordTest,
    testing::Values(PasswordCase{"Empty", "", true, ""},
                    PasswordCase{"Ascii", "Secret 123!~", true, ""},
                    PasswordCase{"Latin1", "Grüße àçñ ÿ", true, ""},
                    PasswordCase{"EuroAndPunctuation", "€•…—–‘’“”™", true, ""},
                    PasswordCase{"LigaturesAndAccents", "ﬁﬂŁłŒœŠšŽžŸı˘ˇ˜", true, ""},
                    PasswordCase{"Tab", "a\tb", true, ""},
                    PasswordCase{"Cjk", "ab密码", false, "U+5BC6"},
                    PasswordCase{"Cyrillic", "пароль", false, "U+043F"},
                    PasswordCase{"Emoji", "key🔑", false, "U+1F511"},
                    PasswordCase{"SoftHyphen", "a\u00ADb", false, "U+00AD"},
                    PasswordCase{"ControlCharacter", "a\x01", false, "U+0001"},
                    PasswordCase{"Delete", "a\x7F", false, "U+007F"},
                    PasswordCase{"MalformedUtf8", "a\xFF", false, "UTF-8"},
                    PasswordCase{"Latin1BytesNotUtf8", "Gr\xFC\xDF" "e", false, "UTF-8"}),
    [](const testing::TestParamInfo<PasswordCase>& info) { return std::string(info.param.label); });

} // namespace
} // namespace pagrim

namespace pagrim {
namespace {

// 256-bit AES takes any text SASLprep accepts, and what it makes of it, cut to 127 bytes; AES-128
// keeps the PDFDocEncoding rule of RC4.
TEST(CheckPasswordAes, Aes256TakesPreparedUnicodeAes128KeepsPdfDocEncoding)
{
    EXPECT_EQ(CheckPassword("ab密码", kEncryptAes256), "");
    EXPECT_EQ(CheckPassword("пароль", kEncryptAes256), "");
    // Code points SASLprep's Unicode 3.2 does not know may not be stored in a password.
    EXPECT_NE(CheckPassword("key🔑", kEncryptAes256), "");
    EXPECT_NE(CheckPassword("a\x07" "b", kEncryptAes256), "");      // a control character
    EXPECT_NE(CheckPassword("a\xFF", kEncryptAes256), "");          // not UTF-8
    EXPECT_NE(CheckPassword("\u05D0a", kEncryptAes256), "");        // mixed right-to-left
    EXPECT_NE(CheckPassword("ab密码", kEncryptAes128), "");
    EXPECT_EQ(CheckPassword("Grüße", kEncryptAes128), "");

    EXPECT_EQ(PasswordBytes("a\u00A0b\u00ADc", kEncryptAes256), "a bc"); // mapped, soft hyphen dropped
    EXPECT_EQ(PasswordBytes("\u2168", kEncryptAes256), "IX");             // NFKC
    EXPECT_EQ(PasswordBytes(std::string(200, 'x'), kEncryptAes256), std::string(127, 'x'));
    EXPECT_EQ(PasswordBytes("Grüße", kEncryptAes128), "Gr\xFC\xDF" "e");
}

} // namespace
} // namespace pagrim
