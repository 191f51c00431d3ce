/*
 * Exercises IniFile against real files in a temporary folder, comparing the exact file bytes after
 * each write. Every ReadString and WriteString goes to the file itself, so tests plant or edit
 * bytes between calls and expect the change to be seen. Writes produce CRLF lines, keep lines they
 * do not parse and create new files as owner-only. A failed write leaves the old content and no
 * stray temporary file. Bad section, key or value text is refused before anything is written.
 */
#include "ApplicationSupport/settings/IniFile.h"

#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "tools/standin/TempDir.h"

namespace mirun {
namespace {

using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// Masks off the file-type bits so the result compares equal to plain permission sets such as owner
// read and write.
std::filesystem::perms ModeOf(const std::filesystem::path& file) {
    return std::filesystem::status(file).permissions() & std::filesystem::perms::all;
}

TEST(IniFile, FirstWriteCreatesThePrivateFileWithSectionAndKey) {
    TempDir dir;
    IniFile ini(dir / "Pravelo.ini");
    // A missing file reads as the given default, or as an empty string when none is passed.
    EXPECT_EQ(ini.ReadString("hos-variable", "hospital_code"), "");
    EXPECT_EQ(ini.ReadString("hos-variable", "hospital_code", "fallback"), "fallback");

    ini.WriteString("hos-variable", "hospital_code", "10669");

    EXPECT_EQ(ReadFileBytes(dir / "Pravelo.ini"), "[hos-variable]\r\nhospital_code=10669\r\n");
    EXPECT_EQ(ModeOf(dir / "Pravelo.ini"),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(ini.ReadString("hos-variable", "hospital_code"), "10669");
}

TEST(IniFile, ReadsAndWritesThroughTheFileEveryTime) {
    TempDir dir;
    IniFile ini(dir / "s.ini");
    ini.WriteString("s", "k", "1");
    EXPECT_EQ(ini.ReadString("s", "k"), "1");

    WriteFileBytes(dir / "s.ini", "[s]\r\nk=changed by hand\r\n");
    EXPECT_EQ(ini.ReadString("s", "k"), "changed by hand");

    ini.WriteString("s", "k", "2");
    EXPECT_EQ(IniFile(dir / "s.ini").ReadString("s", "k"), "2");
}

// The byte-order mark is dropped and the key line is rewritten with the key as passed to
// WriteString. Both section headers keep their spelling and blanks, and every LF line comes back
// as CRLF.
TEST(IniFile, NamesIgnoreCaseAndBlanksValuesAreTrimmedLineFeedsAccepted) {
    TempDir dir;
    WriteFileBytes(dir / "s.ini",
                   "\xEF\xBB\xBF[Hos-Variable]\n  Hospital_Code =  10669 \t\n [ user-variable ] \n"
                   "Login=\xE0\xB8\x81\n");
    IniFile ini(dir / "s.ini");
    EXPECT_EQ(ini.ReadString("hos-variable", "HOSPITAL_CODE"), "10669");
    EXPECT_EQ(ini.ReadString("USER-VARIABLE", "login"), "\xE0\xB8\x81");
    EXPECT_EQ(ini.ReadString("hos-variable", "login"), "");

    ini.WriteString("HOS-VARIABLE", "hospital_code", "20");
    EXPECT_EQ(
        ReadFileBytes(dir / "s.ini"),
        "[Hos-Variable]\r\nhospital_code=20\r\n [ user-variable ] \r\nLogin=\xE0\xB8\x81\r\n");
}

// Both lookups stop at the first section matching a without regard to case, so only=4 under [A] is
// never reached. The write replaces k=1 while k=2 stays.
TEST(IniFile, FirstDuplicateSectionAndKeyWin) {
    TempDir dir;
    WriteFileBytes(dir / "s.ini", "[a]\r\nk=1\r\nk=2\r\n[A]\r\nk=3\r\nonly=4\r\n");
    IniFile ini(dir / "s.ini");
    EXPECT_EQ(ini.ReadString("a", "k"), "1");
    EXPECT_EQ(ini.ReadString("a", "only"), "");

    ini.WriteString("a", "k", "9");
    EXPECT_EQ(ReadFileBytes(dir / "s.ini"), "[a]\r\nk=9\r\nk=2\r\n[A]\r\nk=3\r\nonly=4\r\n");
}

TEST(IniFile, WritingKeepsLinesItDoesNotUnderstand) {
    TempDir dir;
    WriteFileBytes(dir / "s.ini",
                   "; settings\r\nstray text\r\n[a]\r\ngarbage line\r\nx=1\r\n\r\n[b]\r\ny=2");
    IniFile ini(dir / "s.ini");

    // A new key goes right after the section's last key line, ahead of the blank line. y=2 gains
    // its missing line end before w=4 follows, and the unknown section c is appended at the end.
    ini.WriteString("a", "z", "3");
    ini.WriteString("b", "w", "4");
    ini.WriteString("c", "v", "5");

    EXPECT_EQ(ReadFileBytes(dir / "s.ini"),
              "; settings\r\nstray text\r\n[a]\r\ngarbage line\r\nx=1\r\nz=3\r\n\r\n[b]\r\ny=2\r\n"
              "w=4\r\n[c]\r\nv=5\r\n");
    EXPECT_EQ(ini.ReadString("a", "z"), "3");
    EXPECT_EQ(ini.ReadString("b", "y"), "2");
}

// Reading drops one byte-order mark; a second one hides the first line, and a rewrite must
// keep it hidden or the line turns into a live section.
TEST(IniFile, AWriteChangesNoOtherKeyBehindByteOrderMarks) {
    const std::string bom = "\xEF\xBB\xBF";
    const std::string body = "[b]\r\nk=hidden\r\n[b]\r\nk=live\r\n";
    struct Case {
        std::string before;
        std::string after;
    };
    // With two marks, reading drops one and the other stays glued to the first [b], so that header
    // does not parse and k=live under the second [b] is found. The expected bytes keep every mark,
    // so this stays true after the write.
    const Case cases[] = {
        {bom + bom + body, bom + bom + body + "[a]\r\nx=1\r\n"},
        {bom + bom + bom + body, bom + bom + bom + body + "[a]\r\nx=1\r\n"},
        // One mark alone hides nothing and is not written back.
        {bom + "[b]\r\nk=live\r\n", "[b]\r\nk=live\r\n[a]\r\nx=1\r\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        WriteFileBytes(dir / "s.ini", c.before);
        IniFile ini(dir / "s.ini");
        ASSERT_EQ(ini.ReadString("b", "k"), "live");

        ini.WriteString("a", "x", "1");

        EXPECT_EQ(ReadFileBytes(dir / "s.ini"), c.after);
        EXPECT_EQ(ini.ReadString("b", "k"), "live");
        EXPECT_EQ(ini.ReadString("a", "x"), "1");
    }
}

TEST(IniFile, RefusesWhatWouldInjectLinesOrSections) {
    struct Case {
        std::string section;
        std::string key;
        std::string value;
    };
    // Refused are CR, LF or NUL anywhere, = in a key, a key that starts with [ after its blanks,
    // an empty or blank key or section, and ] in a section.
    const Case cases[] = {
        {"s", "k", "1\r\n[evil]\r\nx=1"},
        {"s", "k", "line\nbreak"},
        {"s", "k", "carriage\rreturn"},
        {"s", "k", std::string("nul\0byte", 8)},
        {"s", "k=x", "1"},
        {"s", "k\r\nx", "1"},
        {"s", std::string("k\0x", 3), "1"},
        {"s", "[evil]", "1"},
        {"s", " [evil", "1"},
        {"s", "", "1"},
        {"s", "   ", "1"},
        {"evil]\r\n[s", "k", "1"},
        {"se]ction", "k", "1"},
        {"se\nction", "k", "1"},
        {std::string("se\0ction", 8), "k", "1"},
        {"", "k", "1"},
    };
    TempDir dir;
    const std::string original = "[s]\r\nk=0\r\n";
    WriteFileBytes(dir / "s.ini", original);
    IniFile ini(dir / "s.ini");
    for (const auto& c : cases) {
        EXPECT_THROW(ini.WriteString(c.section, c.key, c.value), std::invalid_argument)
            << "section \"" << c.section << "\" key \"" << c.key << "\"";
    }
    // Each refusal happens before the file is touched, so the original bytes remain and no evil
    // section appears.
    EXPECT_EQ(ReadFileBytes(dir / "s.ini"), original);
    EXPECT_EQ(ini.ReadString("evil", "x"), "");
}

TEST(IniFile, FailingWriteRaisesAndKeepsTheOldFile) {
    TempDir dir;
    IniFile ini(dir / "s.ini");
    ini.WriteString("s", "k", "old");
    const std::string original = ReadFileBytes(dir / "s.ini");

    // A file-size limit makes the write fail even for root; the signal would end the test.
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    rlimit limited = previous;
    // The first write left 12 bytes, under the 32-byte limit, while the new content with 100 v's
    // is far over it, so only this second write fails.
    limited.rlim_cur = 32;
    ::setrlimit(RLIMIT_FSIZE, &limited);
    // The limit is lifted right after this call and before the file is read back, since it would
    // otherwise bind every later write in this process.
    EXPECT_THROW(ini.WriteString("s", "k", std::string(100, 'v')), std::system_error);
    ::setrlimit(RLIMIT_FSIZE, &previous);

    EXPECT_EQ(ReadFileBytes(dir / "s.ini"), original);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1)
        << "the temporary file must not stay behind";

    // A folder that does not exist reads as empty, yet writing there is an error rather than a
    // silent no-op.
    IniFile nowhere(dir / "missing-folder" / "s.ini");
    EXPECT_EQ(nowhere.ReadString("s", "k"), "");
    EXPECT_THROW(nowhere.WriteString("s", "k", "v"), std::system_error);
}

TEST(IniFile, AnUnreadableFileIsAnErrorNotAnEmptyFile) {
    TempDir dir;
    std::filesystem::create_directory(dir / "s.ini");
    IniFile ini(dir / "s.ini");
    // The read must fail rather than report the absent key as empty.
    EXPECT_THROW(ini.ReadString("s", "k"), std::system_error);
    EXPECT_THROW(ini.WriteString("s", "k", "v"), std::system_error);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "s.ini"));
}

}  // namespace
}  // namespace mirun
