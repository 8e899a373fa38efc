// The settings file read and written without Qt, checked against Qt's own QSettings, which wrote every
// settings file so far and must read the files we write.
#include "settings/Settings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace tarvimo::settings {
namespace {

// Gives the same file to the reader under test and to QSettings and expects equal settings from
// both, for text written by hand, files QSettings wrote and files changed by the three writers.
// The fixture's counter picks the current file, so a test typically calls NextCase, seeds the
// file, runs the code and lets QSettings open it last. Where QSettings has already used a path,
// the text is copied to a fresh one first. The remaining tests cover file modes, failed writes and
// where the settings file lives.
const QString kKeepUsage = QStringLiteral("History/KeepUsage");
const QString kMonthStartsOn = QStringLiteral("History/MonthStartsOn");
const QString kShowInTray = QStringLiteral("Tray/ShowInTray");

class SettingsTest : public ::testing::Test {
protected:
    // QSettings keeps the files it read for the whole process: each case has a file of its own, so that
    // what Qt reads is the file as the case left it.
    QString Folder() const { return dir_.filePath(QString::number(case_)); }
    std::string Path() const { return QDir(Folder()).filePath(QStringLiteral("tarvimo.conf")).toStdString(); }
    void NextCase() { ++case_; }
    // The file as it is, in a case of its own that QSettings has not read yet.
    void CopyToNextCase() {
        // Read before the counter moves, since afterwards ReadText would look in the new case,
        // which has no file yet.
        const std::string text = ReadText();
        NextCase();
        WriteText(text);
    }

    void WriteText(const std::string& text) const {
        // Makes one level below the temporary folder. The result is not looked at because a second
        // write in the same case finds the folder there already.
        mkdir(Folder().toUtf8().constData(), 0700);
        std::ofstream(Path(), std::ios::binary) << text;
    }

    std::string ReadText() const {
        std::ifstream file(Path(), std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // What the window read with QSettings before: the same checks on Qt's values.
    Settings ReadWithQt() const {
        const QSettings qt(QString::fromStdString(Path()), QSettings::IniFormat);
        Settings settings;
        settings.keepUsage = qt.value(kKeepUsage, false).toBool();
        bool isNumber = false;
        const int day = qt.value(kMonthStartsOn, kDefaultMonthStartsOn).toInt(&isNumber);
        settings.monthStartsOn = isNumber && day >= 1 && day <= 31 ? day : kDefaultMonthStartsOn;
        settings.showInTray = qt.value(kShowInTray, false).toBool();
        return settings;
    }

    QTemporaryDir dir_;
    int case_ = 0;
};

TEST_F(SettingsTest, ReadsTheFileAsQSettingsDid) {
    struct Case {
        const char* name;
        std::string text;
        bool keepUsage;
        int monthStartsOn;
    };
    const Case cases[] = {
        {"empty", "", false, 1},
        {"plain", "[History]\nKeepUsage=true\nMonthStartsOn=15\n", true, 15},
        {"digits", "[History]\nKeepUsage=1\nMonthStartsOn=31", true, 31},
        {"off", "[History]\nKeepUsage=false\nMonthStartsOn=0\n", false, 1},
        {"zero", "[History]\nKeepUsage=0\nMonthStartsOn=-3\n", false, 1},
        {"capitals and a sign", "[History]\nKeepUsage=TRUE\nMonthStartsOn=+7\n", true, 7},
        {"quoted", "[History]\nKeepUsage=\"true\"\nMonthStartsOn=\" 12 \"\n", true, 12},
        {"escaped", "[History]\nKeepUsage=\"\\x74rue\"\nMonthStartsOn=\\x31\\x32\n", true, 12},
        {"octal", "[History]\nMonthStartsOn=\\062\\063\n", false, 23},
        {"spaces and a comment", "  [History]  \r\n  KeepUsage = true  \r\nMonthStartsOn = 9 ; the ninth\r\n",
         true, 9},
        {"a quoted semicolon", "[History]\nMonthStartsOn=\"9;\"\n", false, 1},
        {"lists", "[History]\nKeepUsage=true,false\nMonthStartsOn=1,2\n", false, 1},
        {"too large", "[History]\nMonthStartsOn=32\n", false, 1},
        {"beyond an int", "[History]\nMonthStartsOn=99999999999\n", false, 1},
        {"words", "[History]\nKeepUsage=maybe\nMonthStartsOn=15th\n", true, 1},
        {"yes", "[History]\nKeepUsage=yes\n", true, 1},
        {"off by hand", "[History]\nKeepUsage = FALSE \n", false, 1},
        {"other sections", "[General]\nKeepUsage=true\n[Other]\nMonthStartsOn=5\n", false, 1},
        {"comment lines", "; KeepUsage=true\n[History]\n;MonthStartsOn=4\n", false, 1},
        {"the last of two", "[History]\nMonthStartsOn=3\nMonthStartsOn=4\n", false, 4},
        {"the section twice", "[History]\nKeepUsage=true\n[Other]\nx=1\n[History]\nMonthStartsOn=20\n", true,
         20},
        {"a line without a value", "[History]\nKeepUsage\nMonthStartsOn=6\n", false, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase();
        WriteText(c.text);
        const Settings ours = Settings::Read(Path());
        EXPECT_EQ(ours.keepUsage, c.keepUsage);
        EXPECT_EQ(ours.monthStartsOn, c.monthStartsOn);
        const Settings qt = ReadWithQt();
        EXPECT_EQ(qt.monthStartsOn, ours.monthStartsOn);
        EXPECT_EQ(qt.keepUsage, ours.keepUsage);
    }
}

// The tray's switch has a section of its own and its own check: neither key stands in for the other.
TEST_F(SettingsTest, ShowInTrayIsReadFromItsOwnSection) {
    struct Case {
        const char* name;
        std::string text;
        bool showInTray;
        bool keepUsage;
    };
    const Case cases[] = {
        {"missing", "[History]\nKeepUsage=true\n", false, true},
        {"on", "[Tray]\nShowInTray=true\n", true, false},
        {"both", "[History]\nKeepUsage=true\n[Tray]\nShowInTray=1\n", true, true},
        {"off by hand", "[Tray]\nShowInTray = False ; not now\n", false, false},
        {"a list", "[Tray]\nShowInTray=true,true\n", false, false},
        {"in another section", "[History]\nShowInTray=true\n[Tray]\nKeepUsage=true\n", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase();
        WriteText(c.text);
        const Settings ours = Settings::Read(Path());
        EXPECT_EQ(ours.showInTray, c.showInTray);
        EXPECT_EQ(ours.keepUsage, c.keepUsage);
        EXPECT_EQ(ReadWithQt().showInTray, ours.showInTray);
    }
}

TEST_F(SettingsTest, ReadsWhatQSettingsWrote) {
    struct Case {
        const char* name;
        QVariant keepUsage;
        QVariant monthStartsOn;
        bool wantKeepUsage;
        int wantMonthStartsOn;
    };
    const Case cases[] = {
        {"a bool and an int", true, 28, true, 28},
        {"off", false, 1, false, 1},
        {"texts with space", QStringLiteral(" true "), QStringLiteral(" 7 "), true, 7},
        {"texts with quotes", QStringLiteral("\"1\""), QStringLiteral("\"5\""), true, 1},
        {"texts with commas and semicolons", QStringLiteral("1;2"), QStringLiteral("1,2"), true, 1},
        // Written as the text alone, which QSettings too reads as a text once it reads the file again.
        {"a list of one", QStringList{QStringLiteral("1")}, QStringList{QStringLiteral("3")}, true, 3},
        {"a text with a newline", QStringLiteral("1\n"), QStringLiteral("4\t"), true, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase();
        {
            QSettings qt(QString::fromStdString(Path()), QSettings::IniFormat);
            qt.setValue(QStringLiteral("Window/Geometry"), QStringLiteral("a, b; \"c\""));
            qt.setValue(kKeepUsage, c.keepUsage);
            qt.setValue(kMonthStartsOn, c.monthStartsOn);
        }
        const Settings ours = Settings::Read(Path());
        EXPECT_EQ(ours.keepUsage, c.wantKeepUsage) << ReadText();
        EXPECT_EQ(ours.monthStartsOn, c.wantMonthStartsOn) << ReadText();
        CopyToNextCase();
        EXPECT_EQ(ReadWithQt().monthStartsOn, ours.monthStartsOn);
        EXPECT_EQ(ReadWithQt().keepUsage, ours.keepUsage);
    }
}

TEST_F(SettingsTest, WritingChangesTheOneLineAndKeepsTheRest) {
    struct Case {
        const char* name;
        std::string before;
        bool on;
        std::string after;
    };
    const std::string others =
        "; written by hand\n[General]\nname=\"a, b\"\n\n[Window]\n# my own\nsize=@Size(1 2)\n";
    const Case cases[] = {
        {"no file", "", true, "[History]\nKeepUsage=true\n"},
        {"other sections only", others, true, others + "\n[History]\nKeepUsage=true\n"},
        {"the key there", others + "[History]\nKeepUsage = yes ; mine\nMonthStartsOn=5\n", false,
         others + "[History]\nKeepUsage=false\nMonthStartsOn=5\n"},
        {"the key twice, the second ending in a backslash",
         "[History]\nKeepUsage=0\n[Other]\nx=1\n[History]\nKeepUsage=fal\\\nse\nMonthStartsOn=5", true,
         "[History]\nKeepUsage=true\n[Other]\nx=1\n[History]\nKeepUsage=true\nse\nMonthStartsOn=5"},
        {"the section without the key", "[History]\nMonthStartsOn=5\n\n[Other]\nx=1\n", true,
         "[History]\nMonthStartsOn=5\nKeepUsage=true\n\n[Other]\nx=1\n"},
        {"CRLF lines", "[History]\r\nKeepUsage=false\r\nMonthStartsOn=5\r\n", true,
         "[History]\r\nKeepUsage=true\nMonthStartsOn=5\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase();
        if (!c.before.empty())
            WriteText(c.before);
        std::string error;
        ASSERT_TRUE(WriteKeepUsage(Path(), c.on, error)) << error;
        EXPECT_EQ(ReadText(), c.after);
        EXPECT_EQ(Settings::Read(Path()).keepUsage, c.on);
        EXPECT_EQ(ReadWithQt().keepUsage, c.on);
    }
    // Qt still reads the others as it wrote them.
    NextCase();
    WriteText("");
    {
        QSettings qt(QString::fromStdString(Path()), QSettings::IniFormat);
        qt.setValue(QStringLiteral("Window/Name"), QStringLiteral(" a, \"b\"; c\n"));
        qt.setValue(kMonthStartsOn, 17);
    }
    std::string error;
    ASSERT_TRUE(WriteKeepUsage(Path(), true, error)) << error;
    CopyToNextCase();
    const QSettings qt(QString::fromStdString(Path()), QSettings::IniFormat);
    EXPECT_EQ(qt.value(QStringLiteral("Window/Name")).toString(), QStringLiteral(" a, \"b\"; c\n"));
    EXPECT_EQ(qt.value(kMonthStartsOn).toInt(), 17);
    EXPECT_TRUE(qt.value(kKeepUsage).toBool());
}

// A line that ends in a backslash ends there, as a Windows path by hand does (`BackupDir=D:\`): the next
// line is a line of its own, whatever it is. (QSettings would have taken it as the value going on; it
// never wrote such a line itself, as it writes a backslash doubled.)
TEST_F(SettingsTest, ALineEndingInABackslashEndsThere) {
    struct Case {
        const char* name;
        std::string text;
        bool keepUsage;
        int monthStartsOn;
        bool showInTray;
    };
    const Case cases[] = {
        {"a path before the key", "[History]\nBackupDir=D:\\\nKeepUsage=true\n", true, 1, false},
        {"a path before a heading", "[Other]\nPath=C:\\\n[Tray]\nShowInTray=1\n", false, 1, true},
        {"a number and a backslash", "[History]\nMonthStartsOn=2\\\n5\nKeepUsage=1\n", true, 1, false},
        {"a backslash before CR LF", "[History]\r\nBackupDir=D:\\\r\nMonthStartsOn=9\r\n", false, 9, false},
        {"a comment ending in one", "[History]\n; off for now \\\nKeepUsage=true\n", true, 1, false},
        {"two backslashes", "[History]\nBackupDir=D:\\\\\nKeepUsage=true\n", true, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase();
        WriteText(c.text);
        const Settings ours = Settings::Read(Path());
        EXPECT_EQ(ours.keepUsage, c.keepUsage);
        EXPECT_EQ(ours.monthStartsOn, c.monthStartsOn);
        EXPECT_EQ(ours.showInTray, c.showInTray);
    }
    EXPECT_EQ(IniText("[History]\nBackupDir=D:\\\nKeepUsage=true\n").Value("History", "BackupDir"), "D:\\");
}

// Whatever else the file holds, each value written reads back as written, every one written before it
// still does, and the lines that are not ours keep their values.
TEST_F(SettingsTest, WhatIsWrittenReadsBackWhateverElseTheFileHolds) {
    struct Case {
        const char* name;
        std::string text;
        // A value of the file's own that must read the same after every write.
        const char* section;
        const char* key;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"a path ending the section", "[History]\nBackupDir=D:\\\n", "History", "BackupDir", "D:\\"},
        {"a path ending the file", "[History]\nKeepUsage=false\nBackupDir=D:\\", "History", "BackupDir",
         "D:\\"},
        {"paths before every heading",
         "[Other]\nPath=C:\\\n[History]\nKeepUsage=false\\\n[Tray]\nShowInTray=false\\\n", "Other", "Path",
         "C:\\"},
        {"a path in the tray's section", "[Tray]\nIcon=C:\\\\icons\\\n[History]\nMonthStartsOn=3\n", "Tray",
         "Icon", "C:\\icons\\"},
        {"a heading left open", "[History\nKeepUsage=false\n[Mine]\nx=1\n", "Mine", "x", "1"},
        {"a quote left open", "[History]\nKeepUsage=\"false\nMonthStartsOn=\"4\n[Mine]\nx=\"a;b\"\n", "Mine",
         "x", "a;b"},
        {"CR LF and backslashes", "\r\n[History]\r\nMonthStartsOn=3\\\r\n[Mine]\r\nx=y\\\r\n", "Mine", "x",
         "y\\"},
        {"a comment ending in a backslash", "[History]\n; KeepUsage=true \\\nx=1\n", "History", "x", "1"},
        {"a heading ending the file", "[Mine]\nx=2\n[History]", "Mine", "x", "2"},
        {"the keys in other sections", "KeepUsage=false\n[General]\nShowInTray=false\n[Mine]\nx=3\\\n",
         "General", "ShowInTray", "false"},
    };
    using Write = bool (*)(const std::string&, std::string&);
    struct Step {
        const char* name;
        Write write;
        void (*expect)(Settings&);
    };
    const Step steps[] = {
        {"history on",
         [](const std::string& path, std::string& error) { return WriteKeepUsage(path, true, error); },
         [](Settings& s) {
             s.keepUsage = true;
         }},
        {"tray on",
         [](const std::string& path, std::string& error) { return WriteShowInTray(path, true, error); },
         [](Settings& s) {
             s.showInTray = true;
         }},
        {"month from the 17th",
         [](const std::string& path, std::string& error) { return WriteMonthStartsOn(path, 17, error); },
         [](Settings& s) {
             s.monthStartsOn = 17;
         }},
        {"history off",
         [](const std::string& path, std::string& error) { return WriteKeepUsage(path, false, error); },
         [](Settings& s) {
             s.keepUsage = false;
         }},
        {"history on again",
         [](const std::string& path, std::string& error) { return WriteKeepUsage(path, true, error); },
         [](Settings& s) {
             s.keepUsage = true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase();
        WriteText(c.text);
        ASSERT_EQ(IniText(c.text).Value(c.section, c.key), c.value);
        Settings want = Settings::Read(Path());
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            std::string error;
            ASSERT_TRUE(step.write(Path(), error)) << error;
            step.expect(want);
            const Settings read = Settings::Read(Path());
            EXPECT_EQ(read.keepUsage, want.keepUsage) << ReadText();
            EXPECT_EQ(read.showInTray, want.showInTray) << ReadText();
            EXPECT_EQ(read.monthStartsOn, want.monthStartsOn) << ReadText();
            EXPECT_EQ(IniText(ReadText()).Value(c.section, c.key), c.value) << ReadText();
        }
    }
}

// Any value set reads back as the same bytes, through the text written and read again.
TEST(IniTextTest, AnyValueSetReadsBackAsSet) {
    const std::string values[] = {
        "",
        " ",
        "plain",
        "D:\\",
        "\\",
        "a\\\\",
        " a ",
        "\"",
        "a;b",
        "a,b",
        "=",
        "#x",
        ";x",
        "@x",
        "@@x",
        "@Variant(x)",
        "@",
        std::string("a\0b", 3),
        "\x01"
        "1",
        "\t",
        "a\n\rb",
        "\\x41",
        "caf\xe9 \xff",
    };
    const std::string texts[] = {"", "[S]\nk=old\\\n", "[S]\nother=1\\", "[S\nk=\"old\n"};
    for (const std::string& text : texts) {
        for (const std::string& value : values) {
            SCOPED_TRACE(::testing::PrintToString(text) + " " + ::testing::PrintToString(value));
            IniText ini(text);
            ini.Set("S", "k", IniText::Escaped(value));
            EXPECT_EQ(ini.Value("S", "k"), value);
            EXPECT_EQ(IniText(ini.Text()).Value("S", "k"), value) << ini.Text();
        }
    }
}

// Each setting the window changes goes to its own line through the same careful writer; the other
// settings, and whatever else the file holds, stay as they were.
TEST_F(SettingsTest, EachWriterChangesOnlyItsOwnKey) {
    using Writer = bool (*)(const std::string&, std::string&);
    struct Case {
        const char* name;
        Writer write;
        std::string after;
        Settings want;
    };
    const std::string before = "; mine\n[History]\nKeepUsage=true\nMonthStartsOn=5\n";
    const Case cases[] = {
        {"history off",
         [](const std::string& path, std::string& error) { return WriteKeepUsage(path, false, error); },
         "; mine\n[History]\nKeepUsage=false\nMonthStartsOn=5\n", Settings{false, 5, false, {}}},
        {"tray on",
         [](const std::string& path, std::string& error) { return WriteShowInTray(path, true, error); },
         before + "\n[Tray]\nShowInTray=true\n", Settings{true, 5, true, {}}},
        {"month from the 31st",
         [](const std::string& path, std::string& error) { return WriteMonthStartsOn(path, 31, error); },
         "; mine\n[History]\nKeepUsage=true\nMonthStartsOn=31\n", Settings{true, 31, false, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase();
        WriteText(before);
        std::string error;
        ASSERT_TRUE(c.write(Path(), error)) << error;
        EXPECT_EQ(ReadText(), c.after);
        const Settings ours = Settings::Read(Path());
        EXPECT_EQ(ours.keepUsage, c.want.keepUsage);
        EXPECT_EQ(ours.monthStartsOn, c.want.monthStartsOn);
        EXPECT_EQ(ours.showInTray, c.want.showInTray);
        const Settings qt = ReadWithQt();
        EXPECT_EQ(qt.keepUsage, ours.keepUsage);
        EXPECT_EQ(qt.monthStartsOn, ours.monthStartsOn);
        EXPECT_EQ(qt.showInTray, ours.showInTray);
    }

    // A day no month starts on is refused, and the file stays as it was.
    for (const int day : {0, 32, -1}) {
        SCOPED_TRACE(day);
        NextCase();
        WriteText(before);
        std::string error;
        EXPECT_FALSE(WriteMonthStartsOn(Path(), day, error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(ReadText(), before);
    }
}

TEST_F(SettingsTest, WritingMakesPrivateFoldersAndKeepsTheFilesMode) {
    // Neither a nor a/b exists, so the writer must make both levels. Each is checked by itself,
    // since a mode set on the inner one alone would leave the outer one open.
    const std::string path = dir_.filePath(QStringLiteral("a/b/tarvimo.conf")).toStdString();
    std::string error;
    ASSERT_TRUE(WriteKeepUsage(path, true, error)) << error;
    struct stat info {};
    ASSERT_EQ(stat(dir_.filePath(QStringLiteral("a")).toUtf8().constData(), &info), 0);
    // The mask drops the bits for the kind of file and keeps the permissions with the setuid,
    // setgid and sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(stat(dir_.filePath(QStringLiteral("a/b")).toUtf8().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    // A mode other than the 0600 of a new file, so finding 0640 after the next write shows that it
    // was carried over.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(WriteKeepUsage(path, false, error)) << error;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // Nothing is left beside it.
    EXPECT_EQ(QDir(dir_.filePath(QStringLiteral("a/b"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("tarvimo.conf")});
}

TEST_F(SettingsTest, AFailedWriteSaysWhyAndChangesNothing) {
    // Both fail for root as well: a folder where a file is, and a file that is a folder.
    WriteText("[History]\nKeepUsage=false\n");
    const struct {
        const char* name;
        std::string path;
    } cases[] = {
        {"a file in the way of a folder", Path() + "/tarvimo.conf"},
        {"a folder in the file's place", Folder().toStdString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(WriteKeepUsage(c.path, true, error));
        // The message must name the folder part of the path: in the first case that is the
        // settings file standing in the folder's place, in the second the temporary folder.
        EXPECT_NE(error.find(c.path.substr(0, c.path.rfind('/'))), std::string::npos) << error;
        EXPECT_EQ(ReadText(), "[History]\nKeepUsage=false\n");
        EXPECT_EQ(QDir(Folder()).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("tarvimo.conf")});
    }
}

// What stands at the settings file's place and is no file of ours is neither read nor replaced: a FIFO
// (which would hold the window until something wrote to it), a link to a device that never ends and a
// file past the largest one read. The reader says why, and a writer leaves the file to its owner rather
// than putting the defaults in its place.
TEST_F(SettingsTest, WhatIsNoSettingsFileIsReportedAndLeftInItsPlace) {
    const struct {
        const char* name;
        void (*make)(const std::string& path);
        const char* says;
    } cases[] = {
        {"a FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
         "not a regular file"},
        {"a file past the limit",
         [](const std::string& path) {
             std::ofstream(path, std::ios::binary) << "[History]\nKeepUsage=true\n"
                                                   << std::string(kLargestSettingsFile, ';');
         },
         "larger than"},
        {"a link to /dev/zero",
         [](const std::string& path) { ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0); },
         "not a regular file"},
        {"a file of 100 MB",
         [](const std::string& path) {
             std::ofstream(path, std::ios::binary) << "[History]\nKeepUsage=true\n";
             ASSERT_EQ(truncate(path.c_str(), 100'000'000), 0);
         },
         "larger than"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase();
        mkdir(Folder().toUtf8().constData(), 0700);
        c.make(Path());
        struct stat before {};
        ASSERT_EQ(lstat(Path().c_str(), &before), 0);
        const Settings read = Settings::Read(Path());
        EXPECT_FALSE(read.keepUsage);
        EXPECT_NE(read.problem.find(Path()), std::string::npos) << read.problem;
        EXPECT_NE(read.problem.find(c.says), std::string::npos) << read.problem;
        std::string error;
        EXPECT_FALSE(WriteKeepUsage(Path(), true, error));
        EXPECT_NE(error.find(Path()), std::string::npos) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        struct stat after {};
        ASSERT_EQ(lstat(Path().c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
    }
    NextCase();
    EXPECT_EQ(Settings::Read(Path()).problem, "") << "a file that is not there yet is no problem";
}

// A settings file that is a symbolic link, as dotfile managers make it, stays a link: the file it ends at
// is replaced, in its own folder. A link into a folder that another user can change is not followed.
TEST_F(SettingsTest, WritesThroughALinkIntoAFolderOnlyTheUserCanChange) {
    const std::string root = dir_.filePath(QStringLiteral("links")).toStdString();
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    const auto folder = [&](const std::string& name, mode_t mode, uid_t owner) {
        const std::string path = root + "/" + name;
        EXPECT_EQ(mkdir(path.c_str(), 0700), 0) << path;
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        if (owner != geteuid()) {
            EXPECT_EQ(chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0) << "needs root";
        }
        return path;
    };
    const uid_t me = geteuid();
    const uid_t other = me == 0 ? 65534 : me;
    if (me != 0)
        GTEST_SKIP() << "a folder of another user needs root";
    const std::string dotfiles = folder("dotfiles", 0755, me);
    const std::string theirs = folder("theirs", 0755, other);
    const std::string open = folder("open", 0777, me);
    const std::string sticky = folder("sticky", 01777, me);
    const std::string under = folder("theirs/mine", 0700, me);
    const std::string inSticky = folder("sticky/mine", 0700, me);
    const std::string before = "; mine\n[History]\nKeepUsage=false\n";

    struct Case {
        const char* name;
        std::string target; // the link's text
        std::string file;   // the file it ends at, written with `before` first; "" for none
        bool written;
    };
    const Case cases[] = {
        {"to a file in the user's folder", dotfiles + "/a.conf", dotfiles + "/a.conf", true},
        {"relative, to a link to the file", "../links/dotfiles/b-link", dotfiles + "/b.conf", true},
        {"to a file not there yet", dotfiles + "/new.conf", "", true},
        {"into a folder below a sticky one", inSticky + "/c.conf", inSticky + "/c.conf", true},
        {"into another user's folder", theirs + "/d.conf", theirs + "/d.conf", false},
        {"into a folder anyone can write", open + "/e.conf", open + "/e.conf", false},
        {"into a sticky folder anyone can write", sticky + "/f.conf", sticky + "/f.conf", false},
        {"into the user's folder in another user's folder", under + "/g.conf", under + "/g.conf", false},
    };
    ASSERT_EQ(symlink("b.conf", (dotfiles + "/b-link").c_str()), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase();
        mkdir(Folder().toUtf8().constData(), 0700);
        if (!c.file.empty()) {
            std::ofstream(c.file, std::ios::binary) << before;
            ASSERT_EQ(chmod(c.file.c_str(), 0640), 0);
        }
        ASSERT_EQ(symlink(c.target.c_str(), Path().c_str()), 0);
        std::string error;
        EXPECT_EQ(WriteKeepUsage(Path(), true, error), c.written) << error;
        struct stat link {};
        ASSERT_EQ(lstat(Path().c_str(), &link), 0);
        EXPECT_TRUE(S_ISLNK(link.st_mode)) << "the link is still a link";
        EXPECT_EQ(Settings::Read(Path()).keepUsage, c.written);
        if (c.written) {
            EXPECT_EQ(ReadText(),
                      c.file.empty() ? "[History]\nKeepUsage=true\n" : "; mine\n[History]\nKeepUsage=true\n");
            struct stat file {};
            ASSERT_EQ(stat(Path().c_str(), &file), 0);
            EXPECT_EQ(file.st_mode & 07777, c.file.empty() ? 0600u : 0640u);
        } else {
            EXPECT_NE(error.find(c.target.substr(0, c.target.rfind('/'))), std::string::npos) << error;
            EXPECT_EQ(ReadText(), before);
        }
    }
    // Nothing is left beside the files.
    EXPECT_EQ(QDir(QString::fromStdString(dotfiles)).entryList(QDir::Files | QDir::Hidden | QDir::System),
              (QStringList{QStringLiteral("a.conf"), QStringLiteral("b-link"), QStringLiteral("b.conf"),
                           QStringLiteral("new.conf")}));

    // Links that end nowhere are refused.
    NextCase();
    mkdir(Folder().toUtf8().constData(), 0700);
    ASSERT_EQ(symlink("tarvimo.conf", Path().c_str()), 0);
    std::string error;
    EXPECT_FALSE(WriteKeepUsage(Path(), true, error));
    EXPECT_NE(error.find(Path()), std::string::npos) << error;
}

TEST(PlacesTest, XdgBaseDirectories) {
    struct Case {
        const char* name;
        const char* configHome;
        const char* home;
        std::string want;
    };
    // The variable counts when it holds an absolute path; config and an empty text are passed over
    // for .config under HOME. A slash at the end of HOME is not doubled. With no absolute HOME
    // either, the path is empty.
    const Case cases[] = {
        {"the variable", "/x/config", "/home/u", "/x/config/tarvimo/tarvimo.conf"},
        {"a relative variable", "config", "/home/u", "/home/u/.config/tarvimo/tarvimo.conf"},
        {"unset", nullptr, "/home/u/", "/home/u/.config/tarvimo/tarvimo.conf"},
        {"no home", nullptr, nullptr, ""},
        {"a relative home", "", "home", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stands in for getenv, with nullptr for a variable that is not set, so the test leaves
        // the environment of the process alone.
        const auto lookup = [&c](const char* name) -> const char* {
            return std::string_view(name) == "XDG_CONFIG_HOME" ? c.configHome
                   : std::string_view(name) == "HOME"          ? c.home
                                                               : nullptr;
        };
        EXPECT_EQ(SettingsPath(lookup), c.want);
    }
}

} // namespace
} // namespace tarvimo::settings
