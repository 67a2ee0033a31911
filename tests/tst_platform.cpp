/*
 * Exercises the settings file, the message and title helpers and the device watcher against a real
 * file system, inside a temporary folder that is new for each test run. The settings tests share
 * one path: exact bytes are laid down, IniFile reads or changes them, and the resulting bytes or
 * the error text are compared. Table-driven tests take their rows from the method with the same
 * name plus _data. The watcher tests record signals with spies, which must be attached before the
 * watch starts, and let the QTRY macros run the event loop until the signal comes.
 */
#include "DeviceWatcher.h"
#include "ErrorDisplay.h"
#include "Exception.h"
#include "IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTimer>
#include "Waits.h"

#include <algorithm>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A file that cannot be opened reads as empty, so a match with non-empty bytes also proves that
// the file exists.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

[[nodiscard]] bool writeAll(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// Gives the text of the Exception raised by a write, or a null string when the write goes through.
// Comparing the result with a message therefore also fails if nothing was raised.
QString writeRefusal(IniFile &file)
{
    try {
        file.writeInteger(QStringLiteral("Form"), QStringLiteral("Top"), 1);
    } catch (const Exception &failure) {
        return QString::fromUtf8(failure.what());
    }
    return QString();
}

} // namespace

// Qt Test runs the private slots in the order declared here. Since the class with Q_OBJECT lives
// in a .cpp file, the generated .moc has to be included at the end.
class TestPlatform : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void readsMatchWithoutCaseAndBlanks();
    void readInteger_data();
    void readInteger();
    void writeKeepsEverythingElse_data();
    void writeKeepsEverythingElse();
    void writeReplacesTheFileInOneStep();
    void refusedWriteRaises();
    void updateReplacesTheFileOnce();
    void onlyRegularFiles_data();
    void onlyRegularFiles();
    void unwritableFolderWritesInPlace();
    void bareNameLivesInTheConfigFolder();
    void exceptionMessage_data();
    void exceptionMessage();
    void applicationTitle_data();
    void applicationTitle();
    void accessWatch();
    void existingPathIsReportedAtOnce();

private:
    // Owns the folder of the current run. Replacing it deletes the previous object, which removes
    // that folder and its files.
    QScopedPointer<QTemporaryDir> m_dir;
    // Only a name: nothing exists there until a test creates it, be it a file, a folder, a FIFO or
    // a link.
    QString path() const { return m_dir->filePath(QStringLiteral("Kavlet.Ini")); }
};

// Called before each test function and again before each data row, so no row finds a file left by
// another.
void TestPlatform::init()
{
    m_dir.reset(new QTemporaryDir);
}

void TestPlatform::readsMatchWithoutCaseAndBlanks()
{
    QVERIFY(writeAll(path(), "; settings\n"
                     "[ports]\n"
                     "  com2 =  /dev/serial/by-id/usb-FTDI  \n"
                     ";COM3=/dev/commented\n"
                     "[Form]\r\n"
                     "Top=10\r\n"
                     "[FORM]\n"
                     "Left=20\n"
                     "Top=99\n"));
    const IniFile ini(path());
    // The section and key differ in case from the file, and the blanks around the key and the
    // value are not part of them.
    QCOMPARE(ini.readString("Ports", "COM2", "x"), QStringLiteral("/dev/serial/by-id/usb-FTDI"));
    QCOMPARE(ini.readString("Ports", "COM3", "none"), QStringLiteral("none"));
    QCOMPARE(ini.readString("Missing", "COM2", "none"), QStringLiteral("none"));
    // The first occurrence wins, whichever section repeats.
    QCOMPARE(ini.readInteger("form", "top", -1), 10);
    // Left stands only under the second header, [FORM], so the search has to go on past the first
    // section of that name.
    QCOMPARE(ini.readInteger("Form", "Left", -1), 20);
    // A missing file gives the default and raises nothing.
    QCOMPARE(IniFile(m_dir->filePath("absent.ini")).readInteger("Form", "Top", -1), -1);
}

void TestPlatform::readInteger_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("expected");

    QTest::newRow("decimal") << "2" << 2;
    QTest::newRow("negative, blanks") << "  -1 " << -1;
    QTest::newRow("plus sign") << "+7" << 7;
    QTest::newRow("hex 0x") << "0x1A" << 26;
    QTest::newRow("hex 0X") << "0X1a" << 26;
    // Hex is taken as a 32-bit pattern, so all bits set reads as -1 in a signed int.
    QTest::newRow("hex fills 32 bits") << "0xFFFFFFFF" << -1;
    // Cut to 16 bits this would read as 1.
    QTest::newRow("above 16 bits") << "65537" << 65537;
    // From here on 42 is the default that readInteger() passes in: the value was refused as a
    // whole. "12abc" does not give 12.
    QTest::newRow("letters") << "abc" << 42;
    QTest::newRow("trailing garbage") << "12abc" << 42;
    QTest::newRow("empty") << "" << 42;
    QTest::newRow("bare 0x") << "0x" << 42;
    // Nine hex digits do not fit in 32 bits. The default comes back, not the lower eight digits.
    QTest::newRow("hex too long") << "0x123456789" << 42;
    QTest::newRow("beyond 32 bits") << "99999999999" << 42;
}

void TestPlatform::readInteger()
{
    QFETCH(QString, value);
    QFETCH(int, expected);
    QVERIFY(writeAll(path(), "[Comunications]\nPort=" + value.toUtf8() + "\n"));
    QCOMPARE(IniFile(path()).readInteger("Comunications", "Port", 42), expected);
}

void TestPlatform::writeKeepsEverythingElse_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("after");

    const QByteArray text = "; Kavlet\n[Ports]\nCOM2=/dev/ttyUSB0\n\n[Form]\ntop = 5\nLeft=6\n\n[Other]\nx=1\n";
    // The key's line is written anew in the caller's spelling, so "top = 5" becomes "Top=7". The
    // header stays [Form] although the caller asked for FORM.
    QTest::newRow("existing key, other case")
        << text << "FORM" << "Top"
        << QByteArray("; Kavlet\n[Ports]\nCOM2=/dev/ttyUSB0\n\n[Form]\nTop=7\nLeft=6\n\n[Other]\nx=1\n");
    // The new line goes right after the section's last entry, ahead of the blank line that parts
    // it from [Form].
    QTest::newRow("new key at the end of its section")
        << text << "Ports" << "COM3"
        << QByteArray("; Kavlet\n[Ports]\nCOM2=/dev/ttyUSB0\nCOM3=7\n\n[Form]\ntop = 5\nLeft=6\n\n[Other]\nx=1\n");
    QTest::newRow("new section at the end")
        << text << "Comunications" << "Port" << text + "\n[Comunications]\nPort=7\n";
    // The added line takes the line end the file already uses.
    QTest::newRow("CRLF kept") << QByteArray("[Form]\r\nTop=1\r\n") << "Form" << "Left"
                               << QByteArray("[Form]\r\nTop=1\r\nLeft=7\r\n");
    // The last line is first given its missing line end. Without it the new header would run on
    // from the device name.
    QTest::newRow("no line end at the end") << QByteArray("[Ports]\nCOM2=/dev/ttyUSB0") << "Form" << "Top"
                                            << QByteArray("[Ports]\nCOM2=/dev/ttyUSB0\n\n[Form]\nTop=7\n");
    QTest::newRow("no line end, key added to that section")
        << QByteArray("[Form]\nLeft=1") << "Form" << "Top" << QByteArray("[Form]\nLeft=1\nTop=7\n");
    // Replacing the last line adds no line end where there was none.
    QTest::newRow("no line end, that key replaced") << QByteArray("[Form]\nTop=1") << "Form" << "Top"
                                                    << QByteArray("[Form]\nTop=7");
    QTest::newRow("section header with a comment")
        << QByteArray("[Form] ; position\nTop=1\n") << "Form" << "Top" << QByteArray("[Form] ; position\nTop=7\n");
    // "; poznámka" in cp1250, as a file carried over from Windows has it.
    QTest::newRow("other encodings kept byte for byte")
        << QByteArray("; pozn\xe1mka \x9a\x9d\r\n[Form]\r\nTop=1\r\n; \xe8\xed\r\n")
        << "Form" << "Top" << QByteArray("; pozn\xe1mka \x9a\x9d\r\n[Form]\r\nTop=7\r\n; \xe8\xed\r\n");
    // In a new file the header comes first, with no blank line above it.
    QTest::newRow("no file") << QByteArray() << "Form" << "Top" << QByteArray("[Form]\nTop=7\n");
}

void TestPlatform::writeKeepsEverythingElse()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QByteArray, after);
    // Empty bytes mean that no file is made at all, so the last row tests creation.
    if (!before.isEmpty())
        QVERIFY(writeAll(path(), before));
    // Every expected text in the table holds this 7.
    IniFile(path()).writeInteger(section, key, 7);
    QCOMPARE(readAll(path()), after);
}

void TestPlatform::writeReplacesTheFileInOneStep()
{
    QVERIFY(writeAll(path(), "[Form]\nTop=1\n"));
    // On POSIX an open handle keeps the old file alive after another is renamed over its name.
    // Nothing is read through it before the write, so what it gives later comes from the file and
    // not from a buffer.
    QFile old(path());
    QVERIFY(old.open(QIODevice::ReadOnly));

    IniFile(path()).writeInteger("Form", "Top", 2);

    // A rewrite in place would show through the open handle; a rename leaves
    // the old file whole for its reader, and nothing is left beside the new one.
    QCOMPARE(old.readAll(), QByteArray("[Form]\nTop=1\n"));
    QCOMPARE(readAll(path()), QByteArray("[Form]\nTop=2\n"));
    // Hidden files are listed too, as a leftover temporary file could have a name starting with a
    // dot.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Kavlet.Ini"});
}

void TestPlatform::refusedWriteRaises()
{
    // The name is taken by a folder: refused even for root.
    QVERIFY(QDir().mkpath(path()));
    IniFile blocked(path());
    QCOMPARE(writeRefusal(blocked), QStringLiteral("Unable to write to ") + path());

    // A file where the folder should be.
    const QString folderIsFile = m_dir->filePath("file");
    QVERIFY(writeAll(folderIsFile, "x"));
    // The parent of this path is a regular file, so the folder can be neither used nor created.
    IniFile nowhere(folderIsFile + QStringLiteral("/Kavlet.Ini"));
    QCOMPARE(writeRefusal(nowhere), QStringLiteral("Unable to write to ") + nowhere.fileName());
}

void TestPlatform::updateReplacesTheFileOnce()
{
    QVERIFY(writeAll(path(), "; keep\n[Form]\nTop=1\nLeft=2\n"));
    // Gives 0 when the file cannot be examined.
    const auto inode = [this] {
        struct stat info {};
        return ::stat(QFile::encodeName(path()).constData(), &info) == 0 ? info.st_ino : ino_t(0);
    };
    const QByteArray before = readAll(path());
    const auto firstInode = inode();

    IniFile ini(path());
    ini.beginUpdate();
    ini.writeInteger("Comunications", "Port", 3);
    ini.writeInteger("Form", "Top", 10);
    ini.writeInteger("Form", "Left", 20);
    // Nothing reaches the file before the commit ...
    QCOMPARE(readAll(path()), before);
    QCOMPARE(inode(), firstInode);
    ini.commit();
    // ... and then all of it, in one new file.
    QVERIFY(inode() != firstInode);
    // Form's keys change where they stand, while Comunications, though written first, is new and
    // goes to the end.
    QCOMPARE(readAll(path()), QByteArray("; keep\n[Form]\nTop=10\nLeft=20\n\n[Comunications]\nPort=3\n"));
}

void TestPlatform::onlyRegularFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("folder") << "folder";
    QTest::newRow("link to a device") << "device";
}

void TestPlatform::onlyRegularFiles()
{
    QFETCH(QString, kind);
    if (kind == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(path()).constData(), 0600), 0);
    else if (kind == "folder")
        QVERIFY(QDir().mkpath(path()));
    else
        QVERIFY(QFile::link("/dev/zero", path()));

    // Read at once (a FIFO would block, /dev/zero never end), with the defaults and a reason.
    IniFile ini(path());
    QCOMPARE(ini.readInteger("Comunications", "Port", 2), 2);
    QCOMPARE(ini.problem(), "Unable to read " + path() + ": not a regular file");
    // Never replaced by a regular file behind the operator's back.
    QCOMPARE(writeRefusal(ini), "Unable to write to " + path());
    // isFile() follows links, so the link to /dev/zero counts as a device here and would turn true
    // if a regular file took its place.
    QVERIFY(!QFileInfo(path()).isFile());
    // A file that is merely absent is no problem to report.
    QCOMPARE(IniFile(m_dir->filePath("absent.ini")).problem(), QString());
}

void TestPlatform::unwritableFolderWritesInPlace()
{
    // A writable file in a folder where no new file may be made: the change
    // is written into the file itself. Root may write anywhere, so the
    // attempt runs as nobody then.
    const QString folder = m_dir->filePath("locked");
    QVERIFY(QDir().mkpath(folder));
    const QString file = folder + "/Kavlet.Ini";
    QVERIFY(writeAll(file, "; keep\n[Form]\nTop=1\n"));
    // Others need write access because the attempt may run as nobody, who does not own the file.
    QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther
                                            | QFileDevice::WriteOther | QFileDevice::ReadGroup | QFileDevice::WriteGroup));
    // No one gets write permission on the folder, which is what bars creating a file in it. Read
    // and execute remain, so the file inside can still be reached and listed.
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                              | QFileDevice::ExeOther));
    // A temporary folder is made for its owner alone. Nobody must be able to pass through it to
    // reach the locked one.
    QVERIFY(QFile::setPermissions(m_dir->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                     | QFileDevice::ExeOther | QFileDevice::ReadOther));
    // Turns the outcome into a number, since an exception in the child could not reach the parent
    // but an exit status can.
    const auto write = [&file] {
        try {
            IniFile(file).writeInteger("Form", "Top", 7);
            return 0;
        } catch (const Exception &) {
            return 1;
        }
    };
    int status = 0;
    if (::geteuid() == 0) {
        // Only the child gives up root, as setuid cannot be undone and the later tests still run
        // in this process.
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        // The child leaves through _exit on each path, so it neither runs the remaining tests nor
        // destroys m_dir, which would delete the parent's folder.
        if (child == 0) {
            const passwd *nobody = ::getpwnam("nobody");
            // The group has to change first: once the user is nobody, the process may no longer
            // change it. Status 2 means that the switch of user failed, 3 that the folder was
            // still writable.
            if (!nobody || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
                ::_exit(2);
            // Really shut out of the folder, or the test shows nothing.
            const QByteArray probe = QFile::encodeName(folder + "/probe");
            if (::open(probe.constData(), O_CREAT | O_WRONLY, 0600) >= 0)
                ::_exit(3);
            ::_exit(write());
        }
        QCOMPARE(::waitpid(child, &status, 0), child);
        // A child ended by a signal has no exit status to decode.
        QVERIFY(WIFEXITED(status));
        status = WEXITSTATUS(status);
    } else {
        status = write();
    }
    QCOMPARE(status, 0);
    QCOMPARE(readAll(file), QByteArray("; keep\n[Form]\nTop=7\n"));
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"Kavlet.Ini"});
}

void TestPlatform::bareNameLivesInTheConfigFolder()
{
    const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
    // None of these three folders exists, so the write below has to create them all.
    const QString config = m_dir->filePath("not/yet/there");
    qputenv("XDG_CONFIG_HOME", config.toLocal8Bit());
    IniFile ini(QStringLiteral("Kavlet.Ini"));
    QCOMPARE(ini.fileName(), config + QStringLiteral("/Kavlet.Ini"));
    ini.writeInteger("Comunications", "Port", 3);
    QCOMPARE(readAll(config + QStringLiteral("/Kavlet.Ini")), QByteArray("[Comunications]\nPort=3\n"));

    qunsetenv("XDG_CONFIG_HOME");
    // Only the name is compared. Nothing is written to the real home folder.
    QCOMPARE(IniFile(QStringLiteral("Kavlet.Ini")).fileName(), QDir::homePath() + "/.config/Kavlet.Ini");
    qputenv("XDG_CONFIG_HOME", previous);
}

// The rows follow one rule: a full stop is added when the last character's code is above that of
// '.', 0x2E. So '1' (0x31), '/' (0x2F) and ']' (0x5D) get one, while a blank (0x20), ')' (0x29)
// and '.' itself do not. Empty text stays empty.
void TestPlatform::exceptionMessage_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    QTest::newRow("letter") << "Kavlet does not understand command" << "Kavlet does not understand command.";
    QTest::newRow("full stop") << "Bad message head." << "Bad message head.";
    QTest::newRow("blank") << "Trailing blank " << "Trailing blank ";
    QTest::newRow("digit sorts after '.'") << "COM1" << "COM1.";
    QTest::newRow("slash sorts after '.'") << "/dev/x/" << "/dev/x/.";
    QTest::newRow("bracket sorts before") << "Write data error [requested: 3, free: 0]"
                                          << "Write data error [requested: 3, free: 0].";
    QTest::newRow("parenthesis sorts before") << "Invalid port number (COM7)" << "Invalid port number (COM7)";
    QTest::newRow("empty") << "" << "";
}

void TestPlatform::exceptionMessage()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(ExceptionMessage(text), shown);
}

// The folder is dropped, the name is cut at its first dot, and all but its first letter goes to
// lower case: KAVLET.EXE gives Kavlet, aBC gives abc.
void TestPlatform::applicationTitle_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");

    QTest::newRow("linux") << "/usr/bin/kavlet" << "kavlet";
    QTest::newRow("windows") << "C:/Program Files/Kavlet/KAVLET.EXE" << "Kavlet";
    QTest::newRow("first dot") << "/opt/My.App.bin" << "My";
    QTest::newRow("first kept as is") << "/x/aBC" << "abc";
    QTest::newRow("first upper case stays") << "/usr/bin/KavLet" << "Kavlet";
}

void TestPlatform::applicationTitle()
{
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(ApplicationTitle(path), title);
}

void TestPlatform::accessWatch()
{
    // A device the system has just made reaches its group a moment later:
    // each change of its permissions is told, for a while and no longer.
    const QString device = m_dir->filePath(QStringLiteral("ttyUSB0"));
    QVERIFY(writeAll(device, QByteArray()));
    DeviceWatcher watcher;
    QSignalSpy changes(&watcher, &DeviceWatcher::accessChanged);
    QSignalSpy ended(&watcher, &DeviceWatcher::accessWaitEnded);
    watcher.watchAccess(device, 1000);
    QVERIFY(watcher.isWatching());
    QVERIFY(::chmod(QFile::encodeName(device).constData(), 0660) == 0);
    QTRY_COMPARE(changes.count(), 1);
    // This wait is for the deadline given to watchAccess(), since a change of permissions alone
    // does not end the watch.
    QTRY_COMPARE(ended.count(), 1);
    // Ended: nothing is watched any more, so nothing more can be told.
    QVERIFY(!watcher.isWatching());
    QCOMPARE(watcher.watchedPaths(), QStringList());

    // Stopped in time (the device opened), it says nothing more: no
    // deadline is left running, and nothing is watched.
    watcher.watchAccess(device, 200);
    const QList<QTimer *> timers = watcher.findChildren<QTimer *>();
    // Without an active timer here, the check after stop() would pass without showing anything.
    QVERIFY(std::any_of(timers.begin(), timers.end(), [](const QTimer *timer) { return timer->isActive(); }));
    watcher.stop();
    QVERIFY(std::none_of(timers.begin(), timers.end(), [](const QTimer *timer) { return timer->isActive(); }));
    QCOMPARE(watcher.watchedPaths(), QStringList());
    QCoreApplication::processEvents();
    // Still the one from the first wait: the stopped watch added none, even after the pending
    // events were delivered.
    QCOMPARE(ended.count(), 1);
}

void TestPlatform::existingPathIsReportedAtOnce()
{
    // A device that is there when the wait starts ends it with no change in
    // its folder; one waited back must go away and come back first.
    const QString device = m_dir->filePath(QStringLiteral("ttyUSB0"));
    QVERIFY(writeAll(device, QByteArray()));
    DeviceWatcher watcher;
    QSignalSpy appeared(&watcher, &DeviceWatcher::appeared);
    watcher.watch(device);
    QTRY_COMPARE(appeared.count(), 1);
    QVERIFY(!watcher.isWatching());

    // The file is still there from the first wait, and in this mode its presence must not end the
    // watch.
    watcher.watch(device, DeviceWatcher::WaitForReturn);
    QVERIFY(QFile::remove(device));
    QVERIFY(watcher.isWatching());
    // The test runs no event loop between the removal and this new file, so the path may already
    // be back when the watcher handles the changes. It must still count as gone and returned.
    QVERIFY(writeAll(device, QByteArray()));
    // One from the first wait and one for the return.
    QTRY_COMPARE(appeared.count(), 2);
    QVERIFY(!watcher.isWatching());
}

// Starts a QCoreApplication, which is enough for the timers and signals here and needs no display.
QTEST_GUILESS_MAIN(TestPlatform)
#include "tst_platform.moc"
